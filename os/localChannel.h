#pragma once
// The local channel between the hub and the programs that ask it about itself: a stream of bytes
// between two processes of this computer. POSIX: a Unix stream socket in a folder of the hub's own
// (mode 0700; the root hub's is 0750 with the group kelbrin, where that group exists); Windows: a
// named pipe whose security admits SYSTEM, the Administrators and the hub's own user. Every wait
// is bounded or interruptible, so a silent peer never holds a thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "os/wait.h"

namespace os {

enum class ChannelStatus {
    ok,
    notFound,      // nothing serves that name
    accessDenied,  // the caller may not use the channel
    inUse,         // a live process serves that name already
    // POSIX: the channel's folder cannot protect it, being a symbolic link (which could be turned
    // elsewhere), another user's, or open to other users.
    folderIsLink,
    folderOfAnotherUser,
    folderOpenToOthers,
    // The process serving the channel runs as another user than the caller or root (SYSTEM).
    serverOfAnotherUser,
    failed,  // any other failure
};

// Who is at the other end of a connection, so that the hub can tell its users apart.
struct ChannelPeer {
    // Its user: POSIX the uid, Windows the SID; empty when it cannot be read.
    std::string user;
    // Root (SYSTEM) or the user this process runs as.
    bool trusted = false;
};

class LocalConnection {
public:
    virtual ~LocalConnection() = default;

    // Reads what has arrived, at most capacity bytes, waiting at most timeoutMilliseconds
    // (infiniteWait: no limit). The byte count; 0 once the peer has closed its end; -1 on time-out,
    // interruption or failure.
    virtual int receive(char* buffer, std::size_t capacity, std::uint32_t timeoutMilliseconds) = 0;
    // Writes all of data, waiting as long as the peer takes to read it; false when the peer has
    // gone or the connection was interrupted.
    virtual bool send(std::string_view data) = 0;
    // Ends a receive or send that waits in another thread, and makes every later one fail at once.
    virtual void interrupt() = 0;
    // Whether the process at the other end may use the channel: POSIX checks its user (root or
    // this process's own) or, on a channel opened to the group kelbrin, its groups; on Windows the
    // pipe's security admitted it already.
    virtual bool peerMayUse() const = 0;
    // The user of the process at the other end, as the system tells it: POSIX the credentials
    // that end had when the connection was made, Windows the user of the process at that end.
    virtual ChannelPeer peer() const = 0;
};

class LocalListener {
public:
    // Stops listening; POSIX removes the socket file it made.
    virtual ~LocalListener() = default;

    // Waits for the next connection until stop is signalled: the connection, or null on stop or
    // failure.
    virtual std::unique_ptr<LocalConnection> accept(Waitable stop) = 0;
};

// Serves the channel of that name. POSIX: a socket path; its folder is made with mode 0700 when
// missing and refused (with a folder status) unless it is a real folder of this user (or root's)
// that nobody else may write and nobody else but the group kelbrin may enter; a hub that runs as
// root gives the folder (0750) and the socket (0660) to that group where it exists. A socket that
// nothing answers any more (left by a process that was killed) is replaced, while one that a live
// process answers gives inUse. Windows: a pipe name (\\.\pipe\...); a name another process
// serves gives inUse.
std::unique_ptr<LocalListener> listenLocal(const std::string& name, ChannelStatus* status);

// Connects to the channel of that name: notFound when nothing serves it, accessDenied when the
// caller may not use it, and serverOfAnotherUser (or, on POSIX, a folder status as listenLocal
// gives) when the caller cannot trust it with a request.
std::unique_ptr<LocalConnection> connectLocal(const std::string& name, ChannelStatus* status);

// The hub's channel for its receive port. POSIX: the path that KELBRIN_CONTROL names, otherwise
// /run/kelbrin/control for root and $XDG_RUNTIME_DIR/kelbrin/control for anyone else. Windows:
// \\.\pipe\Kelbrin. A hub on another port than 3865 adds "-<port>" to the name, so that two hubs
// on one computer never share a channel.
std::string hubChannelName(std::uint16_t receivePort);

// The channel of the hub that runs as root, the packaged service, for its receive port: POSIX
// /run/kelbrin/control (with hubChannelName's "-<port>"), whatever the caller's user; Windows the
// same name as hubChannelName.
std::string serviceHubChannelName(std::uint16_t receivePort);

// True when this program already runs as the service hub's user, so that sudo would give it no
// more rights: POSIX root. Windows has no such user to become: false.
bool runsAsServiceUser();

}  // namespace os
