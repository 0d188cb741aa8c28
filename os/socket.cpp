/*
 * Routes the portable socket calls to the platform's implementation. Calls that have an entry in
 * SocketCalls go through one process-wide pointer, which leads to the native table until
 * replaceSocketCalls points it elsewhere; the others go straight to native. A replacement
 * therefore takes effect from the next call on, also for sockets already open.
 */
#include "os/socket.h"

namespace os {

namespace {

// Filled by position, so the order must follow the members of SocketCalls. bindSocket and
// bindReceiveSocket share a signature, as do setNonBlocking and allowBroadcast: swapping either
// pair would still compile.
const SocketCalls nativeCalls{
    native::startSockets,     native::stopSockets,     native::createUdpSocket,   native::bindSocket,
    native::bindReceiveSocket, native::setNonBlocking, native::allowBroadcast,    native::sendDatagram,
    native::sendDatagrams,    native::receiveDatagrams, native::lastSocketError, native::createSocketEvent,
    native::hostAddresses,
};
const SocketCalls* calls = &nativeCalls;

}  // namespace

// Yields the platform's table even while a replacement is in force, so a replacement can start as
// a copy of it and change single entries.
const SocketCalls& nativeSocketCalls() { return nativeCalls; }
// Only the pointer is kept: the table must outlive its use, with every entry that gets called
// filled in, since none is checked for null.
void replaceSocketCalls(const SocketCalls* replacement) { calls = replacement ? replacement : &nativeCalls; }

bool startSockets(std::uint16_t requestedVersion, std::uint16_t* grantedVersion) {
    return calls->startSockets(requestedVersion, grantedVersion);
}
void stopSockets() { calls->stopSockets(); }
Socket createUdpSocket() { return calls->createUdpSocket(); }
bool bindSocket(Socket socket, std::uint32_t address, std::uint16_t port) {
    return calls->bindSocket(socket, address, port);
}
bool bindReceiveSocket(Socket socket, std::uint32_t address, std::uint16_t port) {
    return calls->bindReceiveSocket(socket, address, port);
}
bool receiveBindingIsStale(Socket socket, std::uint32_t address) { return native::receiveBindingIsStale(socket, address); }
bool setNonBlocking(Socket socket) { return calls->setNonBlocking(socket); }
bool allowBroadcast(Socket socket) { return calls->allowBroadcast(socket); }
bool sendDatagram(Socket socket, const char* data, std::size_t length, std::uint32_t address, std::uint16_t port) {
    return calls->sendDatagram(socket, data, length, address, port);
}
std::size_t sendDatagrams(Socket socket, std::span<const OutgoingDatagram> datagrams) {
    return calls->sendDatagrams(socket, datagrams);
}
int receiveDatagrams(Socket socket, std::span<IncomingDatagram> slots) { return calls->receiveDatagrams(socket, slots); }
// Has no entry in the table, so even a socket that a replaced createUdpSocket made up reaches the
// native close.
void closeSocket(Socket socket) { native::closeSocket(socket); }
bool reportUnreachable(Socket socket) { return native::reportUnreachable(socket); }
std::size_t takeUnreachable(Socket socket, std::vector<ErrorReport>& reports) {
    return native::takeUnreachable(socket, reports);
}
// On POSIX the native function sends through os::sendDatagrams, so a replaced sendDatagrams still
// applies. If that sends 2 of 5, it is called again with the remaining 3.
std::size_t sendDatagramsDeafToReports(Socket socket, std::span<const OutgoingDatagram> datagrams) {
    return native::sendDatagramsDeafToReports(socket, datagrams);
}
// Goes through the table so that a replacement that fails a call can also supply the error number.
int lastSocketError() { return calls->lastSocketError(); }
Waitable createSocketEvent(Socket socket) { return calls->createSocketEvent(socket); }
void resetSocketEvent(Waitable event) { native::resetSocketEvent(event); }
void closeSocketEvent(Waitable event) { native::closeSocketEvent(event); }
bool hostAddresses(std::vector<std::uint32_t>* addresses) { return calls->hostAddresses(addresses); }
Waitable watchAddressChanges() { return native::watchAddressChanges(); }
void takeAddressChanges(Waitable watch) { native::takeAddressChanges(watch); }
void stopWatchingAddressChanges(Waitable watch) { native::stopWatchingAddressChanges(watch); }

}  // namespace os
