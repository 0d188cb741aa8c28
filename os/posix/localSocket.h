#pragma once
// What the local channel's listener and client share: the socket address of a name, the
// folder and the binding the listener needs, and the connection both ends hold.

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <atomic>
#include <string>

#include "os/localChannel.h"

namespace os::posix {

// False when the path is empty, holds a NUL or does not fit in a socket address.
bool socketAddress(const std::string& path, sockaddr_un* address);

constexpr gid_t noGroup = static_cast<gid_t>(-1);

// The group whose members may use the service hub's channel without sudo: kelbrin, or noGroup
// where this computer has no such group.
gid_t channelGroup();

// Checks that the socket's folder is this user's or root's, that nobody else may write there, and
// that nobody else may enter it but the channel's group: the folder, open for the caller to close,
// or -1 with the status saying why not (notFound when it is missing).
int openChannelFolder(const std::string& socketPath, ChannelStatus* status);

// Makes the socket's folder (mode 0700) when missing and checks it as openChannelFolder does: the
// folder, open and locked for the caller to close once the name is taken, or -1 with the status.
// A hub that runs as root and finds the channel's group gives the folder to that group (mode 0750)
// and says so in admittedGroup; otherwise admittedGroup is noGroup.
int lockChannelFolder(const std::string& socketPath, ChannelStatus* status, gid_t* admittedGroup);

// Binds the socket to the path, replacing a socket file that nothing serves any more: ok, inUse
// when a live process serves it, failed otherwise.
ChannelStatus bindName(int fd, const sockaddr_un& address, const std::string& path);

// A connected Unix stream socket. It is non-blocking: every wait is a poll, which interrupt()
// ends by shutting the socket down, since closing it under another thread's call is unsafe.
class SocketConnection final : public LocalConnection {
public:
    // A peer of admittedGroup may use the channel too (the hub's side of a channel it opened to that
    // group).
    explicit SocketConnection(int connectedSocket, gid_t admittedGroup = noGroup);
    ~SocketConnection() override;
    SocketConnection(const SocketConnection&) = delete;
    SocketConnection& operator=(const SocketConnection&) = delete;

    int receive(char* buffer, std::size_t capacity, std::uint32_t timeoutMilliseconds) override;
    bool send(std::string_view data) override;
    void interrupt() override;
    bool peerMayUse() const override;
    ChannelPeer peer() const override;

private:
    bool waitUntilWritable() const;
    bool peerCredentials(ucred* credentials) const;
    bool peerInAdmittedGroup() const;

    const int fd;
    const gid_t group;
    std::atomic<bool> interrupted{false};
};

}  // namespace os::posix
