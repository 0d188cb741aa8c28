#include "control/ConnectionBounds.h"

namespace control {

// A peer whose user could not be read counts as one user of its own, never as trusted.
bool ConnectionBounds::take(const os::ChannelPeer& peer) {
    if (heldByTrusted + heldByOthers >= most) return false;
    if (peer.trusted) {
        ++heldByTrusted;
        return true;
    }
    const auto mine = heldByUser.find(peer.user);
    const std::size_t heldByPeer = mine == heldByUser.end() ? 0 : mine->second;
    if (heldByPeer >= mostOfOneUser || heldByOthers >= most - keptForTrusted) return false;
    ++heldByUser[peer.user];
    ++heldByOthers;
    return true;
}

void ConnectionBounds::release(const os::ChannelPeer& peer) {
    if (peer.trusted) {
        --heldByTrusted;
        return;
    }
    --heldByOthers;
    const auto mine = heldByUser.find(peer.user);
    if (mine != heldByUser.end() && --mine->second == 0) heldByUser.erase(mine);
}

}  // namespace control
