// The transport's traffic: sending, receiving, heartbeats, and which addresses are this computer's.
#include <algorithm>
#include <span>

#include "xpl/address.h"
#include "xpl/xplUDP.h"

namespace xpl {

bool xplUDP::send(xplMsg* message) {
    if (!connected) return false;
    const char* text = nullptr;
    const std::int32_t length = message->getText(&text);
    if (os::sendDatagram(sendSocket, text, static_cast<std::size_t>(length), destinationAddress, destinationPort)) {
        return true;
    }
    connect();
    return false;
}

// A waiting datagram is taken before the caller's signal. A datagram too long for the buffer
// is dropped on its own, and a wake-up that finds nothing to read is not a broken socket:
// neither reconnects, which would lose every datagram queued behind them.
xplMsg* xplUDP::receive(os::Waitable handle, std::uint32_t timeoutMilliseconds) {
    if (timeoutMilliseconds != 0) {
        const os::Waitable waitables[] = {receiveEvent, handle};
        const std::size_t count = handle.valid() ? 2 : 1;
        if (os::waitForAny(std::span(waitables, count), timeoutMilliseconds) != 0) return nullptr;
        os::resetSocketEvent(receiveEvent);
    }
    if (!connected) return nullptr;
    std::uint32_t sender = 0;
    const int length = os::receiveDatagram(receiveSocket, receiveBuffer.get(), receiveBufferSize - 1, &sender);
    if (length < 0) {
        const int error = os::lastSocketError();
        if (error != os::socketWouldBlock && error != os::socketMessageTooLong) connect();
        return nullptr;
    }
    if (length == 0 || (listenToFilter && !isListedSender(sender))) return nullptr;
    receiveBuffer[static_cast<std::size_t>(length)] = '\0';
    xplMsg* message = xplMsg::parse(receiveBuffer.get());
    if (message) senderAddress = sender;
    return message;
}

bool xplUDP::isListedSender(std::uint32_t address) const {
    return std::find(listenToAddresses.begin(), listenToAddresses.end(), address) != listenToAddresses.end();
}

void xplUDP::sendHeartbeat(const std::string& source, std::int32_t interval, const std::string& version, bool config,
                           bool end) {
    xplMsg* message = xplMsg::create("xpl-stat", source, "*", config ? "config" : "hbeat", end ? "end" : "app");
    message->addValue("interval", std::to_string(interval), ',');
    message->addValue("port", std::to_string(listenPort), ',');
    message->addValue("remote-ip", remoteIp, ',');
    message->addValue("version", version, ',');
    send(message);
    message->release();
}

// When this computer's addresses cannot be found, only loopback counts as local: counting every
// address would let any remote sender pass for a client of this computer.
bool xplUDP::isLocalAddress(std::uint32_t address) const {
    if (os::isLoopbackAddress(address)) return true;
    std::vector<std::uint32_t> addresses;
    if (!os::hostAddresses(&addresses)) return false;
    return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

}  // namespace xpl
