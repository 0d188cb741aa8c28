/*
 * Maps a channel status to the words that tell an operator why the channel cannot be used.
 */
#include "control/channelReason.h"

namespace control {

std::string channelReason(os::ChannelStatus status) {
    switch (status) {
    case os::ChannelStatus::inUse: return "another hub serves it";
    case os::ChannelStatus::folderIsLink: return "its folder is a symbolic link";
    case os::ChannelStatus::folderOfAnotherUser: return "its folder belongs to another user";
    case os::ChannelStatus::folderOpenToOthers: return "other users may enter its folder";
    case os::ChannelStatus::serverOfAnotherUser: return "another user's process serves it";
    // Statuses not listed above give an empty string, which callers can test for.
    default: return {};
    }
}

}  // namespace control
