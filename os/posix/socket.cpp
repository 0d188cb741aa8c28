#include "os/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// The Winsock numbers the logic tests for, and their nearest kin for the rest.
int winsockError(int error) {
    switch (error) {
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EPERM:
    case EACCES: return socketAccessDenied;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE:
    case ENFILE: return 10024;
    case EAGAIN: return socketWouldBlock;
    case ENOTSOCK: return 10038;
    case EMSGSIZE: return socketMessageTooLong;
    case EPROTONOSUPPORT: return 10043;
    case EOPNOTSUPP: return 10045;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return socketAddressInUse;
    case EADDRNOTAVAIL: return socketAddressNotAvailable;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ECONNRESET: return 10054;
    case ENOBUFS:
    case ENOMEM: return 10055;
    case ECONNREFUSED: return 10061;
    case EHOSTUNREACH: return 10065;
    default: return 10107;  // WSASYSCALLFAILURE
    }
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

// MSG_TRUNC makes the kernel give the datagram's full length, so a datagram that did not fit
// is known and refused instead of being passed on cut short.
int receiveDatagram(Socket socket, char* buffer, std::size_t capacity, std::uint32_t* senderAddress) {
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    const ssize_t length =
        recvfrom(fd(socket), buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (length < 0) return -1;
    if (static_cast<std::size_t>(length) > capacity) {
        errno = EMSGSIZE;
        return -1;
    }
    *senderAddress = sender.sin_addr.s_addr;
    return static_cast<int>(length);
}

void closeSocket(Socket socket) { close(fd(socket)); }

int lastSocketError() { return winsockError(errno); }

// poll() sees the socket readable while a datagram waits: the socket is its own event.
Waitable createSocketEvent(Socket socket) { return Waitable{socket}; }

void resetSocketEvent(Waitable) {}

void closeSocketEvent(Waitable) {}

}  // namespace os::native
