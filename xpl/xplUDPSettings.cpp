// The transport's settings: defaults, the registry values under SOFTWARE\xPL, and creation.
#include "host/registry.h"
#include "xpl/address.h"
#include "xpl/xplUDP.h"

namespace xpl {

namespace {
constexpr const char* settingsKey = "SOFTWARE\\xPL";
constexpr std::uint16_t socketsVersion = 0x0202;
}  // namespace

xplUDP::xplUDP(bool asClient)
    : remoteIp(formatAddress(loopbackAddress())), clientMode(asClient), destinationAddress(noAddress), broadcastAddress(noAddress) {
    for (std::size_t slot = 0; slot < batch.size(); ++slot) {
        batch[slot].buffer = receiveBuffer.get() + slot * receiveBufferSize;
        batch[slot].capacity = receiveBufferSize - 1;
    }
    readSettings();
}

xplUDP::~xplUDP() {
    if (holdsSocketLibrary) os::stopSockets();
}

void xplUDP::readSettings() {
    os::RegistryKey key = 0;
    if (!openRegistryKey(os::localMachine, settingsKey, &key)) return;
    std::string text;
    if (readRegistryString(key, "BroadcastAddress", &text) && isValidAddress(text)) {
        broadcastAddress = destinationAddress = parseAddress(text);
    }
    if (readRegistryString(key, "ListenOnAddress", &text) && text != "ANY_LOCAL" && isValidAddress(text)) {
        listenOnAddress = parseAddress(text);
        remoteIp = text;
    }
    if (readRegistryString(key, "ListenToAddress", &text) && text != "ANY") {
        listenToFilter = true;
        listenToAddresses = parseAddressList(text);
    }
    closeRegistryKey(key);
}

xplUDP* xplUDP::startTransport(bool clientMode) {
    std::uint16_t granted = 0;
    if (!os::startSockets(socketsVersion, &granted)) return nullptr;
    if (granted != socketsVersion) {
        os::stopSockets();
        return nullptr;
    }
    auto* transport = new xplUDP(clientMode);
    transport->holdsSocketLibrary = true;
    return transport;
}

xplUDP* createUDPComms(bool clientMode) {
    xplUDP* transport = xplUDP::startTransport(clientMode);
    if (transport) transport->connect();
    return transport;
}

xplUDP* createCommandComms(const xplUDP::Patience& patience, std::string& fault) {
    xplUDP* transport = xplUDP::startTransport(true);
    if (!transport) {
        fault = "the socket library cannot be started";
        return nullptr;
    }
    transport->setPatience(patience);
    if (transport->connect()) return transport;
    fault = transport->getFault();
    destroyComms(transport);
    return nullptr;
}

}  // namespace xpl
