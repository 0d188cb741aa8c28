/*
 * Each notification goes out as one datagram from a socket opened for it and closed at once, with
 * a descriptor attached as ancillary data when one is given. The barrier takes the same path with
 * one end of a pipe, then waits on the other end, so it must follow the notifications it is to
 * cover.
 */
#include "os/posix/systemdNotify.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace os {

namespace {

bool addressOf(const std::string& socketName, sockaddr_un& address, socklen_t& length) {
    address = {};
    address.sun_family = AF_UNIX;
    // A name that filled sun_path would leave no zero byte to end it.
    if (socketName.empty() || socketName.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, socketName.data(), socketName.size());
    if (socketName[0] == '@') address.sun_path[0] = '\0';
    // In the abstract namespace every byte counted is part of the name, so padding must stay out:
    // "@run" counts 4 bytes, the first now zero.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketName.size());
    return true;
}

}  // namespace

bool notifySystemd(const std::string& socketName, std::string_view message, int descriptor) {
    sockaddr_un address;
    socklen_t addressLength;
    if (!addressOf(socketName, address, addressLength)) return false;
    iovec text{const_cast<char*>(message.data()), message.size()};
    msghdr header{};
    header.msg_name = &address;
    header.msg_namelen = addressLength;
    header.msg_iov = &text;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (descriptor >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &descriptor, sizeof descriptor);
    }
    const int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sender < 0) return false;
    const ssize_t sent = sendmsg(sender, &header, MSG_NOSIGNAL);
    close(sender);
    // A failed send gives -1, which matches no message size.
    return sent == static_cast<ssize_t>(message.size());
}

// systemd closes the pipe's end that comes with the barrier once it has read everything before it.
bool awaitSystemd(const std::string& socketName, int timeoutMilliseconds) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    const bool sent = notifySystemd(socketName, "BARRIER=1", ends[1]);
    // While this process held its own copy of the write end, the pipe could not hang up.
    close(ends[1]);
    // No events are requested because poll reports a hang-up unasked.
    pollfd hangUp{ends[0], 0, 0};
    const bool answered = sent && poll(&hangUp, 1, timeoutMilliseconds) == 1;
    close(ends[0]);
    return answered;
}

}  // namespace os
