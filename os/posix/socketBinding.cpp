#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/posix/localSocket.h"

namespace os::posix {

namespace {

enum class Holder { live, none, unknown };

// Whether a process still serves the socket file: one that a killed hub left refuses connections.
// A full backlog (EAGAIN) is a live hub too.
Holder holderOf(const sockaddr_un& address) {
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) return Holder::unknown;
    const int result = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    close(probe);
    if (result == 0 || error == EAGAIN) return Holder::live;
    return error == ECONNREFUSED ? Holder::none : Holder::unknown;
}

// Only a socket: a file of any other kind under that name was not left by a hub.
bool removeStaleSocket(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) && unlink(path.c_str()) == 0;
}

}  // namespace

ChannelStatus bindName(int fd, const sockaddr_un& address, const std::string& path) {
    const auto bindTo = [&] { return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0; };
    if (bindTo()) return ChannelStatus::ok;
    if (errno != EADDRINUSE) return ChannelStatus::failed;
    switch (holderOf(address)) {
    case Holder::live: return ChannelStatus::inUse;
    case Holder::none: return removeStaleSocket(path) && bindTo() ? ChannelStatus::ok : ChannelStatus::failed;
    default: return ChannelStatus::failed;
    }
}

}  // namespace os::posix
