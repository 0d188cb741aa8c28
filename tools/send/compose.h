#pragma once
// The message that kelbrin-send's options describe, checked field by field.

#include <string>

#include "tools/send/options.h"
#include "xpl/xplMsg.h"

// The message, or null with a one-line fault naming the field and the rule it breaks. Types,
// addresses and the schema are lowered first, as the message holds them lowered anyway.
xpl::xplMsg* composeMessage(const SendOptions& options, const std::string& defaultSource, std::string& fault);
