#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "os/posix/localSocket.h"
#include "os/posix/socketFileGuard.h"

namespace os {

namespace {

// The socket file a listener made, known by device and inode, so that it never removes a file
// that another hub has put under the same name since.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

class SocketListener final : public LocalListener {
public:
    SocketListener(int listeningSocket, std::string socketPath, FileIdentity socketFile, gid_t admittedGroup)
        : fd(listeningSocket), path(std::move(socketPath)), file(socketFile), group(admittedGroup),
          guardSlot(posix::guardSocketFile(path, file.device, file.inode)) {}
    ~SocketListener() override;
    SocketListener(const SocketListener&) = delete;
    SocketListener& operator=(const SocketListener&) = delete;

    std::unique_ptr<LocalConnection> accept(Waitable stop) override;

private:
    const int fd;
    const std::string path;
    const FileIdentity file;
    const gid_t group;
    const int guardSlot;
};

// The file goes while the socket still listens: until then any other hub finds the name in use
// and cannot have replaced it.
SocketListener::~SocketListener() {
    posix::forgetSocketFile(guardSlot);
    struct stat current {};
    if (lstat(path.c_str(), &current) == 0 && current.st_dev == file.device && current.st_ino == file.inode) {
        unlink(path.c_str());
    }
    close(fd);
}

// The stop comes first in the wait, so that it wins over a waiting connection.
std::unique_ptr<LocalConnection> SocketListener::accept(Waitable stop) {
    const Waitable waitables[] = {stop, Waitable{fd}};
    while (waitForAny(waitables, infiniteWait) == 1) {
        const int connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection >= 0) return std::make_unique<posix::SocketConnection>(connection, group);
        if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) return nullptr;
    }
    return nullptr;
}

// Once bound, the listener owns the file: failing after that, it removes the file as it goes.
// The socket file admits only its owner, as the folder does (root passes both anyway), and the
// folder's group when the folder admits one.
bool admit(const std::string& path, gid_t group) {
    if (group == posix::noGroup) return chmod(path.c_str(), 0600) == 0;
    return lchown(path.c_str(), static_cast<uid_t>(-1), group) == 0 && chmod(path.c_str(), 0660) == 0;
}

std::unique_ptr<LocalListener> listenIn(const sockaddr_un& address, const std::string& path, gid_t group,
                                        ChannelStatus* status) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    *status = posix::bindName(fd, address, path);
    struct stat made {};
    if (*status == ChannelStatus::ok && lstat(path.c_str(), &made) != 0) *status = ChannelStatus::failed;
    if (*status != ChannelStatus::ok) {
        close(fd);
        return nullptr;
    }
    auto listener = std::make_unique<SocketListener>(fd, path, FileIdentity{made.st_dev, made.st_ino}, group);
    if (admit(path, group) && listen(fd, SOMAXCONN) == 0) return listener;
    *status = ChannelStatus::failed;
    return nullptr;
}

}  // namespace

std::unique_ptr<LocalListener> listenLocal(const std::string& name, ChannelStatus* status) {
    *status = ChannelStatus::failed;
    sockaddr_un address;
    if (!posix::socketAddress(name, &address)) return nullptr;
    gid_t group = posix::noGroup;
    const int folder = posix::lockChannelFolder(name, status, &group);
    if (folder < 0) return nullptr;
    auto listener = listenIn(address, name, group, status);
    close(folder);
    return listener;
}

}  // namespace os
