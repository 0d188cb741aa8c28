#pragma once
// How many control connections the hub serves at once, and how many of them one user may hold. A
// member of the channel's group may hold its connections as long as it likes (a trace it never
// reads, a request it never finishes): it keeps only its own share, and root and the hub's own
// user always find room.

#include <cstddef>
#include <map>
#include <string>

#include "os/localChannel.h"

namespace control {

class ConnectionBounds {
public:
    // Connections served at once.
    static constexpr std::size_t most = 16;
    // Of those, what the other users (neither root nor the hub's own) leave free...
    static constexpr std::size_t keptForTrusted = 4;
    // ... and what one of them may hold.
    static constexpr std::size_t mostOfOneUser = 4;

    // Takes a place for a connection of that peer: false when there is no room for it.
    bool take(const os::ChannelPeer& peer);
    // Gives back the place that take gave a connection of that peer.
    void release(const os::ChannelPeer& peer);

private:
    std::size_t heldByTrusted = 0;
    std::size_t heldByOthers = 0;
    std::map<std::string, std::size_t> heldByUser;
};

}  // namespace control
