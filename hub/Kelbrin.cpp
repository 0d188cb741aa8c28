#include "hub/Kelbrin.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "hub/keptClients.h"
#include "hub/trace.h"
#include "os/wait.h"
#include "xpl/address.h"
#include "xpl/text.h"
#include "xpl/xplMsg.h"
#include "xpl/xplUDP.h"

Kelbrin::Kelbrin(TransportFactory transportFactory)
    : createTransport(transportFactory ? transportFactory : xpl::createUDPComms) {}

namespace {

// The stop event wins when both are signalled; the run event lets the loop go on. Their states
// are read from memory first: the kernel is asked only when neither is set.
bool stopRequested(const os::Event& runEvent, const os::Event& stopEvent) {
    if (stopEvent.isSet()) return true;
    if (runEvent.isSet()) return false;
    const os::Waitable gate[] = {stopEvent.waitable(), runEvent.waitable()};
    return os::waitForAny(gate, os::infiniteWait) == 0;
}

TransportSettings settingsOf(const xpl::xplUDP& transport) {
    return {transport.getListenOnAddress(), transport.getBroadcastAddress(), transport.isFilteringSenders(),
            transport.getListenToAddresses(), transport.getListenPort()};
}

}  // namespace

// The copies of a batch go out together, once no more of its datagrams are at hand, and always
// before the table changes: the outcome is that of relaying each message on its own.
void Kelbrin::relay(os::Event& runEvent, os::Event& stopEvent) {
    xpl::xplUDP* transport = createTransport(false);
    if (!transport) return;
    transport->countInto(&view.traffic);
    if (!restoreDone) restoreClients(*transport);
    view.publishSettings(settingsOf(*transport));
    for (;;) {
        xpl::RelayedText received;
        const bool gotOne = transport->receiveText(stopEvent.waitable(), os::infiniteWait, received);
        if (stopRequested(runEvent, stopEvent)) {
            if (transport->handsOverReceiveSocket()) finishBatch(gotOne ? &received : nullptr, *transport);
            break;
        }
        if (gotOne) handle(received, *transport);
        if (!transport->hasWaitingDatagrams()) {
            sendCopies(*transport);
            forgetUnreachable(*transport);
            if (tableChanged && tableKeeping == os::TableKeeping::asItChanges) keepTable();
        }
        view.noteChange();
    }
    sendCopies(*transport);
    if (tableChanged || tableKeeping == os::TableKeeping::atStop) keepTable();
    if (tableKeeping == os::TableKeeping::asItChanges) {
        os::restartState().keepTableAcrossStop(encodeKeptClients(clients, bootIdentity));
    }
    xpl::destroyComms(transport);
}

// Where the socket outlives the process, the datagrams already taken from it are relayed before
// the hub stops, and those still waiting in it stay there for the next process: none is lost.
void Kelbrin::finishBatch(const xpl::RelayedText* received, xpl::xplUDP& transport) {
    if (received) handle(*received, transport);
    while (transport.hasWaitingDatagrams()) {
        xpl::RelayedText next;
        if (transport.receiveText(os::Waitable{}, 0, next)) handle(next, transport);
    }
}

// Once per process, before the first message: the clients kept from before that may still be
// served. A table that cannot be read restores nobody.
void Kelbrin::restoreClients(const xpl::xplUDP& transport) {
    restoreDone = true;
    os::RestartState& restartState = os::restartState();
    tableKeeping = restartState.tableKeeping();
    bootIdentity = restartState.bootIdentity();
    const std::vector<std::uint8_t> kept = restartState.takeTable();
    if (const auto table = decodeKeptClients(kept)) {
        const RestoreContext context{bootIdentity, os::systemTime(), transport.getListenPort(),
                                     [&transport](std::uint32_t address) { return transport.isLocalAddress(address); }};
        clients = restoreKeptClients(*table, context);
        destinationsChanged = true;
        earliestExpiry = 0;
        view.clients.publish(clients);
    }
    const bool socketKept = transport.tookKeptSocket();
    view.publishRestart({!kept.empty() || socketKept, clients.size(), socketKept});
    // What was kept and not restored is kept no longer.
    tableChanged = !kept.empty();
    if (tableChanged && tableKeeping == os::TableKeeping::asItChanges) keepTable();
}

void Kelbrin::keepTable() {
    tableChanged = false;
    if (tableKeeping == os::TableKeeping::none) return;
    os::restartState().keepTable(encodeKeptClients(clients, bootIdentity));
}

void Kelbrin::handle(const xpl::RelayedText& received, xpl::xplUDP& transport) {
    const os::Ticks now = os::systemTime();
    sweep(now, transport);
    if (xpl::isAnnouncementSchema(received.schema)) {
        // A port reported closed before this heartbeat may be the one it announces anew.
        sendCopies(transport);
        transport.takeUnreachableReports();
        forgetUnreachable(transport);
        learn(received, transport, now);
    }
    forward(received, transport);
}

void Kelbrin::sweep(os::Ticks now, xpl::xplUDP& transport) {
    if (now <= earliestExpiry) return;
    const auto expired = [now](const auto& entry) { return entry.second.expiry < now; };
    const bool anyExpired = std::any_of(clients.begin(), clients.end(), expired);
    if (anyExpired) sendCopies(transport);
    earliestExpiry = std::numeric_limits<os::Ticks>::max();
    for (auto entry = clients.begin(); entry != clients.end();) {
        const ClientRecord& record = entry->second;
        if (!expired(*entry)) {
            earliestExpiry = std::min(earliestExpiry, record.expiry);
            ++entry;
            continue;
        }
        traceClient("Removing client on port %u at %u.%u.%u.%u", record.port, record.address);
        view.counters.clientsExpired.add();
        remove(entry++);
        tableChanged = true;
    }
    if (anyExpired) view.clients.publish(clients);
}

void Kelbrin::remove(ClientTable::iterator entry) {
    clients.erase(entry);
    destinationsChanged = true;
}

// Only a heartbeat is read in full: the relay needs nothing of any other message but its text.
void Kelbrin::learn(const xpl::RelayedText& received, const xpl::xplUDP& transport, os::Ticks now) {
    // The received text is zero-terminated at the datagram's end; the reader stops where the scan did.
    xpl::xplMsg* message = xpl::xplMsg::parse(received.text.data());
    if (!message) return;
    learn(*message, transport, now);
    message->release();
}

void Kelbrin::learn(const xpl::xplMsg& message, const xpl::xplUDP& transport, os::Ticks now) {
    const auto port = static_cast<std::uint16_t>(xpl::readNumber(message.getValue("port", 0)));
    const auto interval = static_cast<std::uint32_t>(xpl::readNumber(message.getValue("interval", 0)));
    const std::uint32_t address = xpl::parseAddress(message.getValue("remote-ip", 0));
    if (!transport.isLocalAddress(address)) {
        view.counters.remoteIpNotLocal.add();
        return;
    }
    // Only an application of this computer may announce itself: a heartbeat from elsewhere that
    // names 127.0.0.1 would otherwise make the hub feed every message into a local service.
    if (!transport.isLocalAddress(transport.getSenderAddress())) {
        view.counters.senderNotLocal.add();
        return;
    }
    // A client at the hub's own port would make it forward every message to itself without end.
    if (port == transport.getListenPort()) {
        view.counters.hubsOwnPort.add();
        return;
    }

    const auto [entry, isNew] = clients.try_emplace(port);
    ClientRecord& record = entry->second;
    if (isNew) traceClient("Adding new client on port %u at %u.%u.%u.%u", port, address);
    if (isNew || record.address != address) destinationsChanged = true;
    if (isNew || record.address != address || record.interval != static_cast<std::uint16_t>(interval)) tableChanged = true;
    record.lastHeard = now;
    record.port = port;
    record.interval = static_cast<std::uint16_t>(interval);
    record.address = address;
    // A client lives for twice its announced interval; its expiry never moves earlier.
    const os::Ticks candidate = now + static_cast<os::Ticks>(std::uint64_t{interval} * os::ticksPerMinute * 2);
    if (isNew || candidate > record.expiry) {
        record.expiry = candidate;
        tableChanged = true;
    }
    earliestExpiry = std::min(earliestExpiry, record.expiry);
    if (isNew) {
        view.counters.clientsLearned.add();
        view.clients.publish(clients);
    } else {
        view.clients.refresh(record);
    }
}

// While the trace is read, each copy goes out as it is traced, so the trace shows every failure
// right after the copy that failed.
void Kelbrin::forward(const xpl::RelayedText& received, xpl::xplUDP& transport) {
    const char* const text = received.text.data();
    const std::size_t size = received.text.size();
    view.counters.messagesRelayed.add();
    if (!isTracing()) {
        queueCopies(text, size);
        return;
    }
    // The copies still queued for earlier messages go first: a failed one removes its client,
    // and no iterator of the walk below may see that happen.
    sendCopies(transport);
    traceText("\nMessage Received:\n");
    traceText(std::string_view(text, size));
    traceText("\nForwarding to:");
    for (auto entry = clients.begin(); entry != clients.end();) {
        const ClientRecord& record = entry->second;
        traceClient("    Port %u at %u.%u.%u.%u", record.port, record.address);
        *makeRoom(1) = {text, size, record.address, record.port};
        ++entry;
        sendCopies(transport);
    }
}

void Kelbrin::queueCopies(const char* text, std::size_t size) {
    if (destinationsChanged) {
        destinations.clear();
        for (const auto& [port, record] : clients) destinations.push_back({nullptr, 0, record.address, port});
        destinationsChanged = false;
    }
    os::OutgoingDatagram* copy = makeRoom(destinations.size());
    for (const os::OutgoingDatagram& destination : destinations) *copy++ = {text, size, destination.address, destination.port};
}

// Room for count more copies behind those pending. The array only grows: its slots are written
// over rather than made anew for each batch.
os::OutgoingDatagram* Kelbrin::makeRoom(std::size_t count) {
    const std::size_t first = pendingCount;
    pendingCount += count;
    if (pendingCopies.size() < pendingCount) pendingCopies.resize(pendingCount);
    return pendingCopies.data() + first;
}

// A client whose copy failed is forgotten; the transport sent none of its later copies.
void Kelbrin::sendCopies(xpl::xplUDP& transport) {
    if (pendingCount == 0) return;
    transport.sendCopies(std::span(pendingCopies.data(), pendingCount), unsentCopies);
    for (const std::size_t index : unsentCopies) {
        const auto entry = clients.find(pendingCopies[index].port);
        if (entry != clients.end()) drop(entry);
    }
    if (!unsentCopies.empty()) view.clients.publish(clients);
    pendingCount = 0;
}

// A client at a port that the system reported closed is gone as surely as one whose copy
// failed. Only the table's walks may not see it happen, so it is done between them.
void Kelbrin::forgetUnreachable(xpl::xplUDP& transport) {
    std::vector<os::Endpoint>& unreachable = transport.getUnreachable();
    if (unreachable.empty()) return;
    bool dropped = false;
    for (const os::Endpoint& destination : unreachable) {
        const auto entry = clients.find(destination.port);
        if (entry == clients.end() || entry->second.address != destination.address) continue;
        drop(entry);
        dropped = true;
    }
    unreachable.clear();
    if (dropped) view.clients.publish(clients);
}

void Kelbrin::drop(ClientTable::iterator entry) {
    traceClient("    Client on port %u at %u.%u.%u.%u has gone", entry->second.port, entry->second.address);
    view.counters.clientsDropped.add();
    remove(entry);
    tableChanged = true;
}

