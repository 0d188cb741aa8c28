// The reports of errors that a sending socket's datagrams met, from the kernel's error queue.
// netinet and time first: the kernel header uses their types.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <time.h>
#include <linux/errqueue.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "os/socket.h"

namespace os::native {

namespace {

int fd(Socket socket) { return static_cast<int>(socket); }

// Reports and stray datagrams taken in one call; whatever remains keeps the socket readable
// and is taken at the next one.
constexpr int takeLimit = 64;

// The loopback device's index, found once it is there: what this computer sends itself arrives
// through it, and nothing from another computer does, whatever the sysctls let in elsewhere.
int loopbackIndex() {
    static std::atomic<int> found = 0;
    if (found != 0) return found;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) return 0;
    for (const ifaddrs* entry = interfaces; entry && found == 0; entry = entry->ifa_next) {
        if ((entry->ifa_flags & IFF_LOOPBACK) != 0) found = static_cast<int>(if_nametoindex(entry->ifa_name));
    }
    freeifaddrs(interfaces);
    return found;
}

// The facts of one report: what it says, and whether it arrived through the loopback (the
// interface IP_PKTINFO names for an ICMP error is the one it came in on). Which to believe is
// the caller's choice.
void readReport(msghdr& message, ErrorReport& report) {
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level != IPPROTO_IP) continue;
        if (part->cmsg_type == IP_PKTINFO) {
            in_pktinfo arrival;
            std::memcpy(&arrival, CMSG_DATA(part), sizeof arrival);
            report.fromThisComputer = arrival.ipi_ifindex != 0 && arrival.ipi_ifindex == loopbackIndex();
        } else if (part->cmsg_type == IP_RECVERR) {
            sock_extended_err error;
            std::memcpy(&error, CMSG_DATA(part), sizeof error);
            report.portUnreachable = error.ee_origin == SO_EE_ORIGIN_ICMP && error.ee_type == ICMP_DEST_UNREACH &&
                                     error.ee_code == ICMP_PORT_UNREACH;
        }
    }
}

std::size_t takeReports(int socket, std::vector<ErrorReport>& reports) {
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
        ErrorReport& report = reports.emplace_back();
        report.destination = {destination.sin_addr.s_addr, ntohs(destination.sin_port)};
        readReport(message, report);
    }
    return taken;
}

void discardDatagrams(int socket) {
    char byte;
    for (int i = 0; i < takeLimit && recv(socket, &byte, 1, MSG_DONTWAIT | MSG_TRUNC) >= 0; ++i) {
    }
}

// Taking a report leaves the error of the next one queued pending, and a report may arrive while
// they are taken: either would fail the next send for reports that this take or the next one
// reads. Reading SO_ERROR clears the error; the reports still queued keep the socket readable.
void clearPendingError(int socket) {
    int pending = 0;
    socklen_t length = sizeof pending;
    getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &length);
}

bool receiveErrors(int socket, bool on) {
    const int value = on ? 1 : 0;
    return setsockopt(socket, IPPROTO_IP, IP_RECVERR, &value, sizeof value) == 0;
}

}  // namespace

bool reportUnreachable(Socket socket) {
    const int on = 1;
    return setsockopt(fd(socket), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0 && receiveErrors(fd(socket), true);
}

// Without IP_RECVERR, Linux neither queues an error on an unconnected UDP socket nor leaves it
// pending; turning it off empties the queue. A report already under way as it turns off may
// still leave its error pending a moment later, to fail the send: a failed one goes once more,
// and a datagram that fails again failed on its own.
std::size_t sendDatagramsDeafToReports(Socket socket, std::span<const OutgoingDatagram> datagrams) {
    receiveErrors(fd(socket), false);
    clearPendingError(fd(socket));
    std::size_t sent = os::sendDatagrams(socket, datagrams);
    if (sent < datagrams.size()) sent += os::sendDatagrams(socket, datagrams.subspan(sent));
    const int sendError = errno;
    receiveErrors(fd(socket), true);
    errno = sendError;
    return sent;
}

std::size_t takeUnreachable(Socket socket, std::vector<ErrorReport>& reports) {
    const int callersError = errno;
    const std::size_t taken = takeReports(fd(socket), reports);
    discardDatagrams(fd(socket));
    // Last, so that the next send follows it as closely as it can. Also when nothing was queued:
    // a report that came as the queue was taken, or when it was full, may have left its error
    // alone, which would keep the socket readable.
    clearPendingError(fd(socket));
    errno = callersError;
    return taken;
}

}  // namespace os::native
