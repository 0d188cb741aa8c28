// The transport's traffic: sending, receiving, heartbeats, and which addresses are this computer's.
#include <algorithm>
#include <array>
#include <span>

#include "host/format.h"
#include "xpl/address.h"
#include "xpl/xplUDP.h"

namespace xpl {

bool xplUDP::send(xplMsg* message) {
    const char* text = nullptr;
    const std::int32_t length = message->getText(&text);
    return sendOne({text, static_cast<std::size_t>(length), destinationAddress, destinationPort});
}

// A failed send reconnects, as a broken socket may be what failed it.
bool xplUDP::sendOne(const os::OutgoingDatagram& datagram) {
    if (!connected) return false;
    if (sendPastReports(std::span(&datagram, 1)) == 1) return true;
    keepFault(formatText("cannot send to %s:%d", formatAddress(datagram.address).c_str(), datagram.port));
    reconnect();
    return false;
}

void xplUDP::reconnect() {
    counters->reconnections.add();
    connect();
}

std::size_t xplUDP::sendDatagrams(std::span<const os::OutgoingDatagram> datagrams) {
    return os::sendDatagrams(sendSocket, datagrams);
}

// Every report that the system queues on the socket, whoever sent it, fails the next send in its
// name: that send's datagram did not go out, and with the reports taken it goes out again. The
// retry fails too when another report came in the microseconds before it: one of a copy to a
// closed port that the retry moved past, or one of a flood. The plain retries are bounded so that
// a flood cannot hold the relay: after a retry that sent nothing, the rest goes out with the
// socket deaf to reports, which no report can fail; so does a send that failed with no report to
// take, as a report may leave its error pending just after it was taken. What fails deaf to
// reports failed on its own. Reports thus cost a datagram at most two takes and four sends more,
// however fast they come, and never a copy. The reports that come while the socket is deaf are
// lost, but a flood fills its queue anyway, and the next copy to a closed port is reported
// again. They are sorted once the datagrams are out, so that nothing comes between a take and
// the send after it.
std::size_t xplUDP::sendPastReports(std::span<const os::OutgoingDatagram> datagrams) {
    std::size_t sent = sendDatagrams(datagrams);
    if (sent == datagrams.size() || !reportEvent.valid()) return sent;
    bool retriedInVain = false;
    while (sent < datagrams.size()) {
        const std::span<const os::OutgoingDatagram> rest = datagrams.subspan(sent);
        if (takeErrorReports() == 0 || retriedInVain) {
            sent += os::sendDatagramsDeafToReports(sendSocket, rest);
            break;
        }
        const std::size_t more = sendDatagrams(rest);
        retriedInVain = more == 0;
        sent += more;
    }
    sortErrorReports();
    return sent;
}

std::size_t xplUDP::takeUnreachableReports() {
    const std::size_t taken = takeErrorReports();
    sortErrorReports();
    return taken;
}

std::size_t xplUDP::takeErrorReports() {
    return reportEvent.valid() ? os::takeUnreachable(sendSocket, errorReports) : 0;
}

// Anyone on the network can forge a report: Linux matches one to the socket by the datagram it
// quotes alone, and a client's address and port are in its heartbeats. Nor does the source it
// claims prove anything: a system that takes in packets claiming one of its own addresses
// (accept_local, route_localnet) would pass a forged one for its own. A closed port of this
// computer is reported by this computer itself: only a port unreachable that the system saw come
// from this computer is believed.
void xplUDP::sortErrorReports() {
    for (const os::ErrorReport& report : errorReports) {
        if (report.portUnreachable && report.fromThisComputer) {
            unreachable.push_back(report.destination);
        } else {
            counters->errorReportsIgnored.add();
        }
    }
    errorReports.clear();
}

namespace {

bool failedBefore(std::span<const os::OutgoingDatagram> copies, const std::vector<std::size_t>& unsent,
                  const os::OutgoingDatagram& copy) {
    return std::any_of(unsent.begin(), unsent.end(), [&](std::size_t index) {
        return copies[index].address == copy.address && copies[index].port == copy.port;
    });
}

}  // namespace

// All in one call while every copy goes out; after a failure the rest go one at a time, so that
// none goes to a destination that failed.
void xplUDP::sendCopies(std::span<const os::OutgoingDatagram> copies, std::vector<std::size_t>& unsent) {
    unsent.clear();
    std::size_t next = connected ? sendPastReports(copies) : 0;
    counters->copiesSent.add(next);
    if (next == copies.size()) return;
    if (connected) {
        counters->copiesFailed.add();
        reconnect();
    }
    unsent.push_back(next);
    for (++next; next < copies.size(); ++next) {
        if (failedBefore(copies, unsent, copies[next])) {
            unsent.push_back(next);
        } else if (sendOne(copies[next])) {
            counters->copiesSent.add();
        } else {
            counters->copiesFailed.add();
            unsent.push_back(next);
        }
    }
}

// Datagrams are taken in batches where the system offers them and handed out one at a time:
// the wait comes only when the batch is used up. A datagram too long for its buffer is dropped
// on its own, and an empty or unreadable one yields nothing; the next one is still handed out.
xplMsg* xplUDP::receive(os::Waitable handle, std::uint32_t timeoutMilliseconds) {
    const os::IncomingDatagram* datagram = takeDatagram(handle, timeoutMilliseconds);
    if (!datagram) return nullptr;
    xplMsg* message = datagram->length > 0 ? xplMsg::parse(datagram->buffer) : nullptr;
    if (!message) {
        counters->unreadableDropped.add();
        return nullptr;
    }
    senderAddress = datagram->sender;
    return message;
}

bool xplUDP::receiveText(os::Waitable handle, std::uint32_t timeoutMilliseconds, RelayedText& received) {
    const os::IncomingDatagram* datagram = takeDatagram(handle, timeoutMilliseconds);
    if (!datagram) return false;
    const std::string_view text(datagram->buffer, static_cast<std::size_t>(datagram->length));
    if (text.empty() || !scanRelayed(text, received)) {
        counters->unreadableDropped.add();
        return false;
    }
    senderAddress = datagram->sender;
    return true;
}

const os::IncomingDatagram* xplUDP::takeDatagram(os::Waitable handle, std::uint32_t timeoutMilliseconds) {
    if (!hasWaitingDatagrams() && !takeBatch(handle, timeoutMilliseconds)) return nullptr;
    const os::IncomingDatagram& datagram = batch[batchNext++];
    if (datagram.length < 0) {
        counters->oversizedDropped.add();
        return nullptr;
    }
    if (listenToFilter && !isListedSender(datagram.sender)) {
        counters->unlistedSenderDropped.add();
        return nullptr;
    }
    datagram.buffer[datagram.length] = '\0';
    return &datagram;
}

// A waiting datagram is taken before the caller's signal, and both before reports of closed
// ports and news of the interfaces, which end the wait with nothing received. A wake-up that finds
// nothing to read is not a broken socket: reconnecting would lose every datagram queued behind it.
bool xplUDP::takeBatch(os::Waitable handle, std::uint32_t timeoutMilliseconds) {
    batchNext = batchTaken = 0;
    if (timeoutMilliseconds != 0) {
        std::array<os::Waitable, 4> waitables{receiveEvent};
        std::size_t count = 1;
        if (handle.valid()) waitables[count++] = handle;
        // A waitable that is not there gets an index that no wait yields.
        const auto indexOf = [&](os::Waitable waitable) {
            if (!waitable.valid()) return static_cast<int>(waitables.size());
            waitables[count] = waitable;
            return static_cast<int>(count++);
        };
        const int reports = indexOf(reportEvent);
        const int changes = indexOf(addressChanges);
        const int signalled = os::waitForAny(std::span(waitables.data(), count), timeoutMilliseconds);
        if (signalled == reports) takeUnreachableReports();
        if (signalled == changes) followListenAddress();
        if (signalled != 0) return false;
        os::resetSocketEvent(receiveEvent);
    }
    if (!connected) return false;
    const int taken = os::receiveDatagrams(receiveSocket, batch);
    if (taken < 0) {
        if (os::lastSocketError() != os::socketWouldBlock) reconnect();
        return false;
    }
    batchTaken = static_cast<std::size_t>(taken);
    counters->datagramsReceived.add(batchTaken);
    return taken > 0;
}

bool xplUDP::isListedSender(std::uint32_t address) const {
    return std::find(listenToAddresses.begin(), listenToAddresses.end(), address) != listenToAddresses.end();
}

bool xplUDP::sendHeartbeat(const std::string& source, std::int32_t interval, const std::string& version, bool config,
                           bool end) {
    xplMsg* message = xplMsg::create("xpl-stat", source, "*", config ? "config" : "hbeat", end ? "end" : "app");
    message->addValue("interval", std::to_string(interval), ',');
    message->addValue("port", std::to_string(listenPort), ',');
    message->addValue("remote-ip", remoteIp, ',');
    message->addValue("version", version, ',');
    const bool sent = send(message);
    message->release();
    return sent;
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
