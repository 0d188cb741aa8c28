// The transport's settings: defaults, the registry values under SOFTWARE\xPL, and creation.
#include "xpl/xplUDPSettings.h"

#include "host/Logger.h"
#include "host/registry.h"
#include "xpl/xplUDP.h"

namespace xpl {

namespace {

constexpr const char* settingsKey = "SOFTWARE\\xPL";
constexpr std::uint16_t socketsVersion = 0x0202;
// The broadcast address that is the default, though no valid address to inet_addr.
constexpr const char* allOnes = "255.255.255.255";

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string invalidSetting(const char* name, const std::string& value, const char* instead) {
    return std::string("xPL setting ") + name + " " + quoted(value) + " is no valid address, " + instead + " instead";
}

// The entries left out of the list, and a list that admits nobody.
void readListenTo(const std::string& text, UdpSettings& settings) {
    // The filter goes on before anything is parsed, so a list without one valid address shuts
    // every sender out instead of admitting all.
    settings.listenToFilter = true;
    std::vector<std::string> leftOut;
    settings.listenToAddresses = parseAddressList(text, &leftOut);
    const bool nobody = settings.listenToAddresses.empty();
    std::string line;
    if (leftOut.empty()) {
        if (!nobody) return;
        line = "xPL setting ListenToAddress " + quoted(text) + " names no address: no sender is accepted";
    } else {
        line = "xPL setting ListenToAddress: ";
        // Two bad entries x and y read: "x", "y" are no valid addresses, left out.
        for (std::size_t at = 0; at < leftOut.size(); ++at) line += (at > 0 ? ", " : "") + quoted(leftOut[at]);
        line += leftOut.size() == 1 ? " is no valid address, left out" : " are no valid addresses, left out";
        if (nobody) line += "; no sender is accepted";
    }
    settings.faults.push_back(line);
    // The same line serves both readers: faults for companion programs, admitsNobody for the error
    // the hub reports in applySettings.
    if (nobody) settings.admitsNobody = line;
}

// Takes over the open key and closes it. A value that is absent or invalid leaves its default in
// place.
UdpSettings readValues(os::RegistryKey key) {
    UdpSettings settings;
    std::string text;
    if (readRegistryString(key, "BroadcastAddress", &text)) {
        if (isValidAddress(text)) {
            // The default broadcast address fails isValidAddress, so it is compared as text: it is
            // no fault, and broadcastAddress keeps its initial noAddress.
            settings.broadcastAddress = parseAddress(text);
        } else if (text != allOnes) {
            settings.faults.push_back(invalidSetting("BroadcastAddress", text, allOnes));
        }
    }
    if (readRegistryString(key, "ListenOnAddress", &text) && text != "ANY_LOCAL") {
        if (isValidAddress(text)) {
            settings.listenOn = text;
        } else {
            settings.faults.push_back(invalidSetting("ListenOnAddress", text, "ANY_LOCAL"));
        }
    }
    // The comparison is case-sensitive: "ANY" leaves the filter off, while "any" goes to
    // readListenTo and turns it on.
    if (readRegistryString(key, "ListenToAddress", &text) && text != "ANY") readListenTo(text, settings);
    closeRegistryKey(key);
    return settings;
}

}  // namespace

UdpSettings readUdpSettings() {
    os::RegistryKey key = 0;
    UdpSettings defaults;
    defaults.status = openRegistryKeyQuietly(os::localMachine, settingsKey, &key);
    // On failure the defaults carry the status of the open; readValues starts afresh with
    // registrySuccess.
    return defaults.status == os::registrySuccess ? readValues(key) : defaults;
}

UdpSettings readHubSettings() {
    os::RegistryKey key = 0;
    if (openRegistryKey(os::localMachine, settingsKey, &key)) return readValues(key);
    // The event filed gives the reasons.
    UdpSettings defaults;
    // openRegistryKey tells only success or failure here, so every failure gets this one status.
    defaults.status = os::registryNotFound;
    return defaults;
}

xplUDP::xplUDP(bool asClient)
    : remoteIp(formatAddress(loopbackAddress())), clientMode(asClient), destinationAddress(noAddress), broadcastAddress(noAddress) {
    // Each slot gets its own stretch of the one receive buffer: slot 2 starts at 2 *
    // receiveBufferSize. The capacity is one byte less, which leaves room for the zero that
    // takeDatagram writes after the longest datagram.
    for (std::size_t slot = 0; slot < batch.size(); ++slot) {
        batch[slot].buffer = receiveBuffer.get() + slot * receiveBufferSize;
        batch[slot].capacity = receiveBufferSize - 1;
    }
    applySettings(clientMode ? readUdpSettings() : readHubSettings());
}

xplUDP::~xplUDP() {
    if (holdsSocketLibrary) os::stopSockets();
}

void xplUDP::applySettings(const UdpSettings& settings) {
    broadcastAddress = destinationAddress = settings.broadcastAddress;
    if (!settings.listenOn.empty()) {
        listenOnAddress = parseAddress(settings.listenOn);
        // A fixed listening address is also the one heartbeats advertise; connect picks another
        // only while listenOnAddress is 0.
        remoteIp = settings.listenOn;
    }
    listenToFilter = settings.listenToFilter;
    listenToAddresses = settings.listenToAddresses;
    // A hub that drops every datagram would otherwise look like a network with nobody on it.
    if (!clientMode && !settings.admitsNobody.empty()) reportError(settings.admitsNobody);
}

xplUDP* xplUDP::startTransport(bool clientMode) {
    std::uint16_t granted = 0;
    if (!os::startSockets(socketsVersion, &granted)) return nullptr;
    // A start that granted another version still counts as a start, so it is ended before giving
    // up.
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
    // No patience is set, so connect blocks and retries until both sockets are open.
    if (transport) transport->connect();
    return transport;
}

xplUDP* createCommandComms(const xplUDP::Patience& patience, std::string& fault) {
    xplUDP* transport = xplUDP::startTransport(true);
    if (!transport) {
        fault = "the socket library cannot be started";
        return nullptr;
    }
    // Must come before connect, which would otherwise retry without limit.
    transport->setPatience(patience);
    if (transport->connect()) return transport;
    // Copied out before the transport that owns the text is destroyed.
    fault = transport->getFault();
    destroyComms(transport);
    return nullptr;
}

}  // namespace xpl
