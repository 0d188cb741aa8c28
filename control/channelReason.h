#pragma once
// Why a control channel cannot be used, in words: the hub's event and kelbrin-ctl's message give
// the same reasons, so that an operator who sees one knows what to mend.

#include <string>

#include "os/localChannel.h"

namespace control {

// "its folder is a symbolic link"; empty for a status that has no reason to tell.
std::string channelReason(os::ChannelStatus status);

}  // namespace control
