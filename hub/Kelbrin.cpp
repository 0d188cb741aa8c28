#include "hub/Kelbrin.h"

#include <string_view>

#include "hub/trace.h"
#include "os/wait.h"
#include "xpl/address.h"
#include "xpl/text.h"
#include "xpl/xplMsg.h"
#include "xpl/xplUDP.h"

Kelbrin::Kelbrin(TransportFactory transportFactory)
    : createTransport(transportFactory ? transportFactory : xpl::createUDPComms) {}

namespace {

// The stop event wins when both are signalled; the run event lets the loop go on.
bool stopRequested(const os::Event& runEvent, const os::Event& stopEvent) {
    const os::Waitable gate[] = {stopEvent.waitable(), runEvent.waitable()};
    return os::waitForAny(gate, os::infiniteWait) == 0;
}

bool isLearnedFrom(const xpl::xplMsg& message) {
    const std::string& schemaClass = message.getSchemaClass();
    return (schemaClass == "hbeat" || schemaClass == "config") && message.getSchemaType() == "app";
}

}  // namespace

void Kelbrin::relay(os::Event& runEvent, os::Event& stopEvent) {
    xpl::xplUDP* transport = createTransport(false);
    if (!transport) return;
    for (;;) {
        xpl::xplMsg* message = transport->receive(stopEvent.waitable(), os::infiniteWait);
        if (stopRequested(runEvent, stopEvent)) {
            if (message) message->release();
            break;
        }
        if (!message) continue;
        handle(*message, *transport);
        message->release();
    }
    xpl::destroyComms(transport);
}

void Kelbrin::handle(xpl::xplMsg& message, xpl::xplUDP& transport) {
    const os::Ticks now = os::systemTime();
    sweep(now);
    if (isLearnedFrom(message)) learn(message, transport, now);
    forward(message, transport);
}

void Kelbrin::sweep(os::Ticks now) {
    for (auto entry = clients.begin(); entry != clients.end();) {
        const ClientRecord& record = entry->second;
        if (record.expiry >= now) {
            ++entry;
            continue;
        }
        traceClient("Removing client on port %u at %u.%u.%u.%u", record.port, record.address);
        entry = clients.erase(entry);
    }
}

void Kelbrin::learn(xpl::xplMsg& message, const xpl::xplUDP& transport, os::Ticks now) {
    const auto port = static_cast<std::uint16_t>(xpl::readNumber(message.getValue("port", 0)));
    const auto interval = static_cast<std::uint32_t>(xpl::readNumber(message.getValue("interval", 0)));
    const std::uint32_t address = xpl::parseAddress(message.getValue("remote-ip", 0));
    if (!transport.isLocalAddress(address)) return;
    // Only an application of this computer may announce itself: a heartbeat from elsewhere that
    // names 127.0.0.1 would otherwise make the hub feed every message into a local service.
    if (!transport.isLocalAddress(transport.getSenderAddress())) return;
    // A client at the hub's own port would make it forward every message to itself without end.
    if (port == transport.getListenPort()) return;

    const auto [entry, isNew] = clients.try_emplace(port);
    ClientRecord& record = entry->second;
    if (isNew) traceClient("Adding new client on port %u at %u.%u.%u.%u", port, address);
    record.lastHeard = now;
    record.port = port;
    record.interval = static_cast<std::uint16_t>(interval);
    record.address = address;
    // A client lives for twice its announced interval; its expiry never moves earlier.
    const os::Ticks candidate = now + static_cast<os::Ticks>(std::uint64_t{interval} * os::ticksPerMinute * 2);
    if (isNew || candidate > record.expiry) record.expiry = candidate;
}

void Kelbrin::forward(xpl::xplMsg& message, xpl::xplUDP& transport) {
    const char* text = nullptr;
    const std::int32_t length = message.getText(&text);
    traceText("\nMessage Received:\n");
    traceText(std::string_view(text, length > 0 ? static_cast<std::size_t>(length) : 0));
    traceText("\nForwarding to:");
    for (auto entry = clients.begin(); entry != clients.end();) {
        const ClientRecord& record = entry->second;
        traceClient("    Port %u at %u.%u.%u.%u", record.port, record.address);
        transport.setDestinationAddress(record.address);
        transport.setDestinationPort(record.port);
        if (transport.send(&message)) {
            ++entry;
            continue;
        }
        traceClient("    Client on port %u at %u.%u.%u.%u has gone", record.port, record.address);
        entry = clients.erase(entry);
    }
}
