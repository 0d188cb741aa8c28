#pragma once
// A message that a program composes from its parts, checked field by field against the rules.

#include <string>
#include <utility>
#include <vector>

#include "xpl/xplMsg.h"

namespace xpl {

// The parts of a message as a person or a program gives them, before any check.
struct MessageParts {
    std::string type = "xpl-cmnd";
    std::string source;  // empty: the composer's own source
    std::string target = "*";
    std::string schema;
    // The body's name=value pairs in the order given.
    std::vector<std::pair<std::string, std::string>> body;
};

// The message, or null with a one-line fault naming the field and the rule it breaks. Types,
// addresses and the schema are lowered first, as the message holds them lowered anyway.
xplMsg* composeMessage(const MessageParts& parts, const std::string& defaultSource, std::string& fault);

// The parts of a message, as composeMessage takes them: every value of every item in order.
MessageParts partsOf(const xplMsg& message);

}  // namespace xpl
