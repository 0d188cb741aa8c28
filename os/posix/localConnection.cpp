#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "os/posix/localSocket.h"

namespace os {

namespace posix {

bool socketAddress(const std::string& path, sockaddr_un* address) {
    *address = {};
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path || path.find('\0') != std::string::npos) return false;
    path.copy(address->sun_path, path.size());
    return true;
}

namespace {

// Root and this process's own user.
bool trustedUser(uid_t user) { return user == 0 || user == geteuid(); }

}  // namespace

SocketConnection::SocketConnection(int connectedSocket, gid_t admittedGroup)
    : fd(connectedSocket), group(admittedGroup) {}

SocketConnection::~SocketConnection() { close(fd); }

// A shutdown socket reads as ended at once: the flag tells that end from the peer's.
int SocketConnection::receive(char* buffer, std::size_t capacity, std::uint32_t timeoutMilliseconds) {
    const Waitable self[] = {Waitable{fd}};
    if (interrupted.load() || waitForAny(self, timeoutMilliseconds) != 0) return -1;
    ssize_t count = 0;
    do {
        count = recv(fd, buffer, std::min<std::size_t>(capacity, INT_MAX), 0);
    } while (count < 0 && errno == EINTR);
    return count < 0 || interrupted.load() ? -1 : static_cast<int>(count);
}

bool SocketConnection::send(std::string_view data) {
    while (!data.empty() && !interrupted.load()) {
        const ssize_t count = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (count > 0) {
            data.remove_prefix(static_cast<std::size_t>(count));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else if (count == 0 || errno != EAGAIN || !waitUntilWritable()) {
            return false;
        }
    }
    return !interrupted.load();
}

// Also wakes when the peer goes or the socket is shut down: the next send tells which.
bool SocketConnection::waitUntilWritable() const {
    pollfd self{fd, POLLOUT, 0};
    int ready = 0;
    do {
        ready = poll(&self, 1, -1);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && !interrupted.load();
}

// The flag is set first, so that a call woken by the shutdown sees it.
void SocketConnection::interrupt() {
    interrupted.store(true);
    shutdown(fd, SHUT_RDWR);
}

// As they were when the peer connected (or, for the client, when the listener began to listen).
bool SocketConnection::peerCredentials(ucred* credentials) const {
    socklen_t size = sizeof *credentials;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, credentials, &size) == 0;
}

bool SocketConnection::peerMayUse() const {
    ucred peer{};
    if (!peerCredentials(&peer)) return false;
    return trustedUser(peer.uid) || (group != noGroup && (peer.gid == group || peerInAdmittedGroup()));
}

ChannelPeer SocketConnection::peer() const {
    ucred credentials{};
    if (!peerCredentials(&credentials)) return {};
    return {std::to_string(credentials.uid), trustedUser(credentials.uid)};
}

// The peer's supplementary groups, as they were when it connected.
bool SocketConnection::peerInAdmittedGroup() const {
    std::vector<gid_t> groups(NGROUPS_MAX);
    socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) != 0) return false;
    groups.resize(size / sizeof(gid_t));
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

}  // namespace posix

namespace {

ChannelStatus connectFailure(int error) {
    switch (error) {
    case ENOENT:
    case ECONNREFUSED: return ChannelStatus::notFound;
    case EACCES:
    case EPERM: return ChannelStatus::accessDenied;
    default: return ChannelStatus::failed;
    }
}

// A non-blocking connect never waits: a hub whose backlog is full fails it at once (EAGAIN).
int connectTo(const sockaddr_un& address, ChannelStatus* status) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    *status = connectFailure(errno);
    close(fd);
    return -1;
}

}  // namespace

// The folder and the listener's user are checked as the hub checks its folder and its clients, so
// that a channel another user made first never gets the request. The listener's user settles it:
// the folder could change between the check and the connect, the listener's credentials cannot.
std::unique_ptr<LocalConnection> connectLocal(const std::string& name, ChannelStatus* status) {
    *status = ChannelStatus::failed;
    sockaddr_un address;
    if (!posix::socketAddress(name, &address)) return nullptr;
    const int folder = posix::openChannelFolder(name, status);
    if (folder < 0) return nullptr;
    close(folder);
    *status = ChannelStatus::failed;
    const int fd = connectTo(address, status);
    if (fd < 0) return nullptr;
    auto connection = std::make_unique<posix::SocketConnection>(fd);
    if (!connection->peerMayUse()) {
        *status = ChannelStatus::serverOfAnotherUser;
        return nullptr;
    }
    *status = ChannelStatus::ok;
    return connection;
}

}  // namespace os
