// The closed ports that the kernel names on a sending socket's error queue.
// netinet and time first: the kernel header uses their types.
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <linux/errqueue.h>

#include <array>
#include <cerrno>

#include "os/socket.h"

namespace os::native {

namespace {

int fd(Socket socket) { return static_cast<int>(socket); }

// Reports and stray datagrams taken in one call; whatever remains keeps the socket readable
// and is taken at the next one.
constexpr int takeLimit = 64;

// An ICMP "port unreachable" comes back as ECONNREFUSED from ICMP; the name of the message is
// the destination of the datagram that was refused.
bool namesClosedPort(msghdr& message) {
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level != IPPROTO_IP || part->cmsg_type != IP_RECVERR) continue;
        const auto* error = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(part));
        return error->ee_origin == SO_EE_ORIGIN_ICMP && error->ee_errno == ECONNREFUSED;
    }
    return false;
}

std::size_t takeReports(int socket, std::vector<Endpoint>& unreachable) {
    std::size_t taken = 0;
    for (; taken < takeLimit; ++taken) {
        sockaddr_in destination{};
        std::array<char, 256> control;
        msghdr message{};
        message.msg_name = &destination;
        message.msg_namelen = sizeof destination;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        if (recvmsg(socket, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;
        if (namesClosedPort(message)) unreachable.push_back({destination.sin_addr.s_addr, ntohs(destination.sin_port)});
    }
    return taken;
}

void discardDatagrams(int socket) {
    char byte;
    for (int i = 0; i < takeLimit && recv(socket, &byte, 1, MSG_DONTWAIT | MSG_TRUNC) >= 0; ++i) {
    }
}

}  // namespace

bool reportUnreachable(Socket socket) {
    const int on = 1;
    return setsockopt(fd(socket), IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0;
}

std::size_t takeUnreachable(Socket socket, std::vector<Endpoint>& unreachable) {
    const int callersError = errno;
    const std::size_t taken = takeReports(fd(socket), unreachable);
    discardDatagrams(fd(socket));
    errno = callersError;
    return taken;
}

}  // namespace os::native
