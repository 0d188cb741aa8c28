#pragma once
// IPv4 UDP sockets, the event that tells a datagram is waiting, and this computer's addresses.
// Addresses are 32-bit values in network byte order; ports are in host byte order.
// Errors come back as Winsock numbers on every platform.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "os/wait.h"

namespace os {

// A SOCKET on Windows, a file descriptor on POSIX.
using Socket = std::intptr_t;
inline constexpr Socket invalidSocket = -1;

inline constexpr int socketAccessDenied = 10013;       // WSAEACCES
inline constexpr int socketWouldBlock = 10035;         // WSAEWOULDBLOCK
inline constexpr int socketMessageTooLong = 10040;     // WSAEMSGSIZE
inline constexpr int socketAddressInUse = 10048;       // WSAEADDRINUSE
inline constexpr int socketAddressNotAvailable = 10049;  // WSAEADDRNOTAVAIL

// Starts the socket library asking for a version word (0x0202 for 2.2) and gives back the
// version granted. POSIX has nothing to start and grants 2.2.
bool startSockets(std::uint16_t requestedVersion, std::uint16_t* grantedVersion);
// Ends one start of the socket library.
void stopSockets();

// One datagram to send: its bytes and where they go.
struct OutgoingDatagram {
    const char* data = nullptr;
    std::size_t length = 0;
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

// One slot for a received datagram, in a buffer of the caller's: length is the byte count, or -1
// for a datagram longer than the capacity, which is discarded whole and never passed on cut.
struct IncomingDatagram {
    char* buffer = nullptr;
    std::size_t capacity = 0;
    int length = 0;
    std::uint32_t sender = 0;
};

Socket createUdpSocket();
bool bindSocket(Socket socket, std::uint32_t address, std::uint16_t port);
// Binds a receive socket for the ListenOn address (0: every address) as Windows binds it: what is
// sent to the address arrives, and so do the broadcasts (its network's, 255.255.255.255) that
// reach its interface. Windows: a plain bind. Linux gives no broadcast to a socket bound to a
// unicast address: the port is bound on every address, the socket tied to the address's
// interface (SO_BINDTODEVICE, which an unbound socket may take without privilege).
bool bindReceiveSocket(Socket socket, std::uint32_t address, std::uint16_t port);
// Whether such a socket no longer hears its address and would when bound again. Linux: the
// interface it is tied to is gone (made again, it is another one) or no longer holds the address,
// which another interface holds now. Never while no interface holds the address, nor on Windows,
// whose bind follows the address itself.
bool receiveBindingIsStale(Socket socket, std::uint32_t address);
bool setNonBlocking(Socket socket);
bool allowBroadcast(Socket socket);
bool sendDatagram(Socket socket, const char* data, std::size_t length, std::uint32_t address, std::uint16_t port);
// Sends the datagrams in order until one fails: yields how many went out before it (all of them
// when none failed), with lastSocketError set for the one that failed. POSIX: sendmmsg; Windows:
// one send after another.
std::size_t sendDatagrams(Socket socket, std::span<const OutgoingDatagram> datagrams);
// Takes the datagrams waiting on the socket, at most one per slot, without waiting: yields how
// many slots it filled, each with its own length and sender, or -1 with lastSocketError set when
// it took none. POSIX: recvmmsg; Windows: one receive.
int receiveDatagrams(Socket socket, std::span<IncomingDatagram> slots);
void closeSocket(Socket socket);

// Where a datagram went that the system could not deliver.
struct Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};
// What the system reported of a datagram it could not deliver: where it went, whether the report
// came from this computer itself (whatever source address it claims), and whether it was an ICMP
// port unreachable.
struct ErrorReport {
    Endpoint destination;
    bool fromThisComputer = false;
    bool portUnreachable = false;
};
// Asks the system to report, on a sending socket, the errors that its datagrams meet, for
// takeUnreachable; the socket then turns readable when it holds a report. False where the
// system does not report them: Windows only fails a later receive on the socket (WSAECONNRESET)
// without saying which datagram it was, and Wine reports nothing at all. POSIX: IP_RECVERR, and
// IP_PKTINFO for the interface each report arrived on.
bool reportUnreachable(Socket socket);
// Takes, without waiting, what the system reported on such a socket: appends every report to
// reports and yields their number, and clears the error they left pending, so that the next
// send does not fail for them. Datagrams that arrive on the socket are discarded, so that it
// does not stay readable. lastSocketError stays as it was.
std::size_t takeUnreachable(Socket socket, std::vector<ErrorReport>& reports);
// Sends as sendDatagrams does, with such a socket deaf to reports meanwhile: none can fail the
// send, and none is queued then; the error the reports left pending is cleared, and what they
// queued is discarded. POSIX: IP_RECVERR off around the send; Windows: sendDatagrams.
std::size_t sendDatagramsDeafToReports(Socket socket, std::span<const OutgoingDatagram> datagrams);
// The error of the last failed socket call on this thread, as a Winsock number.
int lastSocketError();
// Words for such an error, for a person: "Network is unreachable". Linux: the system's text for
// the errno behind it; Windows: Winsock's short name, or the system's message for the rest.
std::string socketErrorText(int error);

// A waitable that is signalled while a datagram waits on the socket; invalid when it cannot
// be made. Windows: an event selected for FD_READ. POSIX: the socket's own readability.
Waitable createSocketEvent(Socket socket);
void resetSocketEvent(Waitable event);
void closeSocketEvent(Waitable event);

// This computer's IPv4 addresses; false when they cannot be found.
bool hostAddresses(std::vector<std::uint32_t>* addresses);

// News of this computer's interfaces and addresses coming and going: a waitable signalled while
// some waits, for whatever follows an address to its interface. Invalid where the system gives
// none or nothing needs it: Windows ties no socket to an interface. POSIX: a netlink socket that
// hears the links and the IPv4 addresses.
Waitable watchAddressChanges();
// Takes the news waiting, without waiting: what it says is read anew from the system.
void takeAddressChanges(Waitable watch);
void stopWatchingAddressChanges(Waitable watch);

// Whether the system takes in what is sent to the address through its loopback, whatever its
// interfaces. POSIX: the whole loopback network 127.0.0.0/8, which the kernel delivers locally
// (Debian names the host 127.0.1.1); Windows: 127.0.0.1.
bool isLoopbackAddress(std::uint32_t address);

// The calls above that can fail, as one table: tests put in their own to cause faults the
// real system will not produce on demand. nullptr restores the platform's own calls.
struct SocketCalls {
    bool (*startSockets)(std::uint16_t requestedVersion, std::uint16_t* grantedVersion);
    void (*stopSockets)();
    Socket (*createUdpSocket)();
    bool (*bindSocket)(Socket socket, std::uint32_t address, std::uint16_t port);
    bool (*bindReceiveSocket)(Socket socket, std::uint32_t address, std::uint16_t port);
    bool (*setNonBlocking)(Socket socket);
    bool (*allowBroadcast)(Socket socket);
    bool (*sendDatagram)(Socket socket, const char* data, std::size_t length, std::uint32_t address,
                         std::uint16_t port);
    std::size_t (*sendDatagrams)(Socket socket, std::span<const OutgoingDatagram> datagrams);
    int (*receiveDatagrams)(Socket socket, std::span<IncomingDatagram> slots);
    int (*lastSocketError)();
    Waitable (*createSocketEvent)(Socket socket);
    bool (*hostAddresses)(std::vector<std::uint32_t>* addresses);
};
const SocketCalls& nativeSocketCalls();
void replaceSocketCalls(const SocketCalls* calls);

namespace native {
bool startSockets(std::uint16_t requestedVersion, std::uint16_t* grantedVersion);
void stopSockets();
Socket createUdpSocket();
bool bindSocket(Socket socket, std::uint32_t address, std::uint16_t port);
bool bindReceiveSocket(Socket socket, std::uint32_t address, std::uint16_t port);
bool receiveBindingIsStale(Socket socket, std::uint32_t address);
bool setNonBlocking(Socket socket);
bool allowBroadcast(Socket socket);
bool sendDatagram(Socket socket, const char* data, std::size_t length, std::uint32_t address, std::uint16_t port);
std::size_t sendDatagrams(Socket socket, std::span<const OutgoingDatagram> datagrams);
int receiveDatagrams(Socket socket, std::span<IncomingDatagram> slots);
void closeSocket(Socket socket);
bool reportUnreachable(Socket socket);
std::size_t takeUnreachable(Socket socket, std::vector<ErrorReport>& reports);
std::size_t sendDatagramsDeafToReports(Socket socket, std::span<const OutgoingDatagram> datagrams);
int lastSocketError();
Waitable createSocketEvent(Socket socket);
void resetSocketEvent(Waitable event);
void closeSocketEvent(Waitable event);
bool hostAddresses(std::vector<std::uint32_t>* addresses);
Waitable watchAddressChanges();
void takeAddressChanges(Waitable watch);
void stopWatchingAddressChanges(Waitable watch);
}  // namespace native

}  // namespace os
