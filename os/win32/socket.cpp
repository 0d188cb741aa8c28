#include "os/socket.h"

#include <winsock2.h>

namespace os::native {

namespace {

// The port comes in host order and is swapped here; the address is already in network order and is
// stored as it is, so 0x0100007F means 127.0.0.1.
sockaddr_in socketAddress(std::uint32_t address, std::uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    result.sin_addr.s_addr = address;
    return result;
}

SOCKET handle(Socket socket) { return static_cast<SOCKET>(socket); }
WSAEVENT eventHandle(Waitable event) { return reinterpret_cast<WSAEVENT>(event.native); }

}  // namespace

bool startSockets(std::uint16_t requestedVersion, std::uint16_t* grantedVersion) {
    WSADATA data{};
    // WSAStartup may succeed with a lower version than the one requested, so the caller has to
    // compare what was granted. On failure grantedVersion stays untouched.
    if (WSAStartup(requestedVersion, &data) != 0) return false;
    *grantedVersion = data.wVersion;
    return true;
}

void stopSockets() { WSACleanup(); }

Socket createUdpSocket() {
    const SOCKET created = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    return created == INVALID_SOCKET ? invalidSocket : static_cast<Socket>(created);
}

bool bindSocket(Socket socket, std::uint32_t address, std::uint16_t port) {
    const sockaddr_in local = socketAddress(address, port);
    return bind(handle(socket), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

// A socket bound to an address hears the broadcasts of its interface here already.
bool bindReceiveSocket(Socket socket, std::uint32_t address, std::uint16_t port) {
    return bindSocket(socket, address, port);
}

bool receiveBindingIsStale(Socket, std::uint32_t) { return false; }

bool setNonBlocking(Socket socket) {
    // Any value but zero turns the mode on. A receive with nothing waiting then fails at once, and
    // receiveDatagrams returns -1.
    u_long on = 1;
    return ioctlsocket(handle(socket), FIONBIO, &on) == 0;
}

bool allowBroadcast(Socket socket) {
    const int on = 1;
    return setsockopt(handle(socket), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

bool sendDatagram(Socket socket, const char* data, std::size_t length, std::uint32_t address, std::uint16_t port) {
    const sockaddr_in destination = socketAddress(address, port);
    return sendto(handle(socket), data, static_cast<int>(length), 0,
                  reinterpret_cast<const sockaddr*>(&destination), sizeof destination) != SOCKET_ERROR;
}

std::size_t sendDatagrams(Socket socket, std::span<const OutgoingDatagram> datagrams) {
    std::size_t sent = 0;
    // Stops at the first refusal, so the count is also the index of the datagram that failed: if
    // the third of five is refused, the result is 2.
    for (const OutgoingDatagram& datagram : datagrams) {
        if (!sendDatagram(socket, datagram.data, datagram.length, datagram.address, datagram.port)) break;
        ++sent;
    }
    return sent;
}

// One receive per call. Winsock discards a datagram longer than the buffer and fails with
// WSAEMSGSIZE: that datagram fills its slot as one that did not fit.
int receiveDatagrams(Socket socket, std::span<IncomingDatagram> slots) {
    if (slots.empty()) return 0;
    IncomingDatagram& slot = slots[0];
    sockaddr_in sender{};
    int senderLength = sizeof sender;
    const int length = recvfrom(handle(socket), slot.buffer, static_cast<int>(slot.capacity), 0,
                                reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (length == SOCKET_ERROR && WSAGetLastError() != WSAEMSGSIZE) return -1;
    // An empty datagram is valid and gives length 0; only one that was too long gives -1, and both
    // still count as one received.
    slot.length = length == SOCKET_ERROR ? -1 : length;
    slot.sender = sender.sin_addr.s_addr;
    return 1;
}

void closeSocket(Socket socket) { closesocket(handle(socket)); }

bool reportUnreachable(Socket) { return false; }

std::size_t takeUnreachable(Socket, std::vector<ErrorReport>&) { return 0; }

std::size_t sendDatagramsDeafToReports(Socket socket, std::span<const OutgoingDatagram> datagrams) {
    return os::sendDatagrams(socket, datagrams);
}

int lastSocketError() { return WSAGetLastError(); }

Waitable createSocketEvent(Socket socket) {
    const WSAEVENT event = WSACreateEvent();
    if (event == WSA_INVALID_EVENT) return Waitable{};
    // WSAEventSelect also makes the socket non-blocking. If it fails, the event is closed here,
    // since the caller gets no handle to close.
    if (WSAEventSelect(handle(socket), event, FD_READ) != 0) {
        WSACloseEvent(event);
        return Waitable{};
    }
    return Waitable{reinterpret_cast<std::intptr_t>(event)};
}

// WSACreateEvent makes manual-reset events: without this call the event stays signalled and the
// next wait returns at once.
void resetSocketEvent(Waitable event) { WSAResetEvent(eventHandle(event)); }

void closeSocketEvent(Waitable event) { WSACloseEvent(eventHandle(event)); }

}  // namespace os::native
