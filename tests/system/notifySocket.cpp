/*
 * Receives a service's notification datagrams and sorts them by their text. next() consumes
 * barriers and descriptor-store messages itself and returns the first other text; nextState()
 * builds on it and sets status lines aside. Stored descriptors belong to this object until its
 * destructor closes them.
 */
#include "notifySocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

NotifySocket::NotifySocket(const std::string& socketPath) : path(socketPath) {
    descriptor = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    bound = bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

NotifySocket::~NotifySocket() {
    close(descriptor);
    for (const Stored& entry : stored) {
        if (entry.descriptor >= 0) close(entry.descriptor);
    }
}

std::string NotifySocket::next(int timeoutMilliseconds) {
    // 2500 ms become 2 s and 500000 µs. The limit holds for each recvmsg, so a consumed message
    // starts the wait afresh; 0 would mean no limit.
    timeval limit{timeoutMilliseconds / 1000, (timeoutMilliseconds % 1000) * 1000};
    setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    for (;;) {
        char buffer[512];
        iovec text{buffer, sizeof buffer};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr header{};
        header.msg_iov = &text;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        // The flag keeps a received descriptor from leaking into programs the test starts later.
        const ssize_t length = recvmsg(descriptor, &header, MSG_CMSG_CLOEXEC);
        if (length <= 0) return {};
        Stored message{std::string(buffer, static_cast<std::size_t>(length))};
        if (const cmsghdr* rights = CMSG_FIRSTHDR(&header); rights && rights->cmsg_type == SCM_RIGHTS) {
            std::memcpy(&message.descriptor, CMSG_DATA(rights), sizeof(int));
        }
        if (message.text == "BARRIER=1") {
            // Closing the descriptor is the answer: the sender waits until its end of the pipe
            // reports the hang-up.
            if (message.descriptor >= 0) close(message.descriptor);
            ++barriers;
            continue;
        }
        if (!message.text.starts_with("FDSTORE")) return message.text;
        stored.push_back(message);
    }
}

std::string NotifySocket::nextState(int timeoutMilliseconds) {
    // Up to 100 status lines are skipped, each with a full time-out of its own. An empty result of
    // next() is no status line and is returned at once.
    for (int skipped = 0; skipped < 100; ++skipped) {
        std::string message = next(timeoutMilliseconds);
        if (!message.starts_with("STATUS=")) return message;
        statusLines.push_back(message);
    }
    return {};
}
