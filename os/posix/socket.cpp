#include "os/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace os::native {

namespace {

sockaddr_in socketAddress(std::uint32_t address, std::uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    result.sin_addr.s_addr = address;
    return result;
}

int fd(Socket socket) { return static_cast<int>(socket); }

// Datagrams handed to the kernel in one call; the arrays for them live on the stack.
constexpr std::size_t batchLimit = 64;

struct ErrorPair {
    int system;
    int winsock;
};

// The Winsock numbers the logic tests for, and their nearest kin for the rest. Where two errno
// values share a number, the first one gives the number its text.
constexpr ErrorPair errorPairs[] = {
    {EINTR, 10004},
    {EBADF, 10009},
    {EACCES, socketAccessDenied},
    {EPERM, socketAccessDenied},
    {EFAULT, 10014},
    {EINVAL, 10022},
    {EMFILE, 10024},
    {ENFILE, 10024},
    {EAGAIN, socketWouldBlock},
    {ENOTSOCK, 10038},
    {EMSGSIZE, socketMessageTooLong},
    {EPROTONOSUPPORT, 10043},
    {EOPNOTSUPP, 10045},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, socketAddressInUse},
    {EADDRNOTAVAIL, socketAddressNotAvailable},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ECONNRESET, 10054},
    {ENOBUFS, 10055},
    {ENOMEM, 10055},
    {ECONNREFUSED, 10061},
    {EHOSTUNREACH, 10065},
};
constexpr int systemCallFailure = 10107;  // WSASYSCALLFAILURE

int winsockError(int error) {
    for (const ErrorPair& pair : errorPairs) {
        if (pair.system == error) return pair.winsock;
    }
    return systemCallFailure;
}

}  // namespace

bool startSockets(std::uint16_t, std::uint16_t* grantedVersion) {
    *grantedVersion = 0x0202;
    return true;
}

void stopSockets() {}

Socket createUdpSocket() { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP); }

bool bindSocket(Socket socket, std::uint32_t address, std::uint16_t port) {
    const sockaddr_in local = socketAddress(address, port);
    return bind(fd(socket), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

bool setNonBlocking(Socket socket) {
    const int flags = fcntl(fd(socket), F_GETFL);
    return flags != -1 && fcntl(fd(socket), F_SETFL, flags | O_NONBLOCK) == 0;
}

bool allowBroadcast(Socket socket) {
    const int on = 1;
    return setsockopt(fd(socket), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

bool sendDatagram(Socket socket, const char* data, std::size_t length, std::uint32_t address, std::uint16_t port) {
    const sockaddr_in destination = socketAddress(address, port);
    return sendto(fd(socket), data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&destination),
                  sizeof destination) == static_cast<ssize_t>(length);
}

// One sendmmsg takes up to this many; a longer list takes several.
std::size_t sendDatagrams(Socket socket, std::span<const OutgoingDatagram> datagrams) {
    std::array<mmsghdr, batchLimit> headers;
    std::array<iovec, batchLimit> pieces;
    std::array<sockaddr_in, batchLimit> destinations;
    std::size_t sent = 0;
    while (sent < datagrams.size()) {
        const std::size_t count = std::min(datagrams.size() - sent, batchLimit);
        for (std::size_t i = 0; i < count; ++i) {
            const OutgoingDatagram& datagram = datagrams[sent + i];
            destinations[i] = socketAddress(datagram.address, datagram.port);
            pieces[i] = {const_cast<char*>(datagram.data), datagram.length};
            headers[i] = {};
            headers[i].msg_hdr.msg_name = &destinations[i];
            headers[i].msg_hdr.msg_namelen = sizeof destinations[i];
            headers[i].msg_hdr.msg_iov = &pieces[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        // After a failure past the first datagram the count stops short of it; the next call
        // starts there and reports its error.
        const int result = sendmmsg(fd(socket), headers.data(), static_cast<unsigned>(count), MSG_NOSIGNAL);
        if (result <= 0) return sent;
        sent += static_cast<std::size_t>(result);
    }
    return sent;
}

// The kernel flags a datagram that did not fit its buffer (MSG_TRUNC), so it is known and
// refused instead of being passed on cut short.
int receiveDatagrams(Socket socket, std::span<IncomingDatagram> slots) {
    std::array<mmsghdr, batchLimit> headers;
    std::array<iovec, batchLimit> pieces;
    std::array<sockaddr_in, batchLimit> senders;
    const std::size_t count = std::min(slots.size(), batchLimit);
    for (std::size_t i = 0; i < count; ++i) {
        pieces[i] = {slots[i].buffer, slots[i].capacity};
        headers[i] = {};
        headers[i].msg_hdr.msg_name = &senders[i];
        headers[i].msg_hdr.msg_namelen = sizeof senders[i];
        headers[i].msg_hdr.msg_iov = &pieces[i];
        headers[i].msg_hdr.msg_iovlen = 1;
    }
    const int taken = recvmmsg(fd(socket), headers.data(), static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    if (taken < 0) return -1;
    for (std::size_t i = 0; i < static_cast<std::size_t>(taken); ++i) {
        const bool cut = (headers[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        slots[i].length = cut ? -1 : static_cast<int>(headers[i].msg_len);
        slots[i].sender = senders[i].sin_addr.s_addr;
    }
    return taken;
}

void closeSocket(Socket socket) { close(fd(socket)); }

int lastSocketError() { return winsockError(errno); }

// poll() sees the socket readable while a datagram waits: the socket is its own event.
Waitable createSocketEvent(Socket socket) { return Waitable{socket}; }

void resetSocketEvent(Waitable) {}

void closeSocketEvent(Waitable) {}

}  // namespace os::native

namespace os {

std::string socketErrorText(int error) {
    for (const native::ErrorPair& pair : native::errorPairs) {
        if (pair.winsock == error) return std::strerror(pair.system);
    }
    return "socket error " + std::to_string(error);
}

}  // namespace os
