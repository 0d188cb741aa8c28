// The transport's two sockets: opening them, retrying while its patience lasts, and closing them.
#include <algorithm>

#include "host/Logger.h"
#include "host/format.h"
#include "os/clock.h"
#include "os/restartState.h"
#include "xpl/address.h"
#include "xpl/xplUDP.h"

namespace xpl {

namespace {

constexpr std::uint32_t highestPort = 65535;

}  // namespace

bool xplUDP::connect() {
    if (listenOnAddress == 0) chooseRemoteIp();
    watchAddressChanges();
    std::uint32_t pausedMilliseconds = 0;
    for (int failedAttempts = 1;; ++failedAttempts) {
        if (openReceiveSocket() && openSendSocket()) return xplComms::connect();
        if (!pauseBeforeRetry(failedAttempts, pausedMilliseconds)) break;
    }
    disconnect();
    return false;
}

// The hub waits out an interface that is not up yet, however long; a person who runs a command
// wants to hear within seconds why it cannot work, and a stop request must not wait at all.
bool xplUDP::pauseBeforeRetry(int failedAttempts, std::uint32_t& pausedMilliseconds) const {
    if (patience.milliseconds == 0) {
        os::sleepMilliseconds(failedAttempts <= shortPauseAttempts ? shortPauseMilliseconds : longPauseMilliseconds);
        return true;
    }
    if (pausedMilliseconds >= patience.milliseconds) return false;
    const std::uint32_t pause = std::min(commandPauseMilliseconds, patience.milliseconds - pausedMilliseconds);
    pausedMilliseconds += pause;
    if (!patience.stop.valid()) {
        os::sleepMilliseconds(pause);
        return true;
    }
    return os::waitForAny(std::span(&patience.stop, 1), pause) != 0;
}

void xplUDP::keepFault(const std::string& text) { fault = text + ": " + os::socketErrorText(os::lastSocketError()); }

// The event keeps the text every xPL hub files; the system's reason goes in the line beside it.
void xplUDP::fail(const std::string& text) {
    keepFault(text);
    reportError(text, fault);
}

void xplUDP::disconnect() {
    stopWatchingAddressChanges();
    closeReceiveSocket();
    closeSendSocket();
    xplComms::disconnect();
}

// Before the receive socket is bound, so that no change after the bind goes unnoticed; a bind
// to every address follows no interface.
void xplUDP::watchAddressChanges() {
    if (listenOnAddress != 0 && !addressChanges.valid()) addressChanges = os::watchAddressChanges();
}

void xplUDP::stopWatchingAddressChanges() {
    if (!addressChanges.valid()) return;
    os::stopWatchingAddressChanges(addressChanges);
    addressChanges = os::Waitable{};
}

// A receive socket that the interface it follows no longer reaches hears nothing more, though
// its sends still go out: it is bound again, which the event says once for the change.
void xplUDP::followListenAddress() {
    os::takeAddressChanges(addressChanges);
    if (!connected || !os::receiveBindingIsStale(receiveSocket, listenOnAddress)) return;
    reportInformation(formatText("The interface that holds %s changed: binding to it again",
                                 formatAddress(listenOnAddress).c_str()));
    reconnect();
}

// Heartbeats advertise the first address of this computer that is not the loopback address.
void xplUDP::chooseRemoteIp() {
    refreshLocalAddresses();
    remoteIp = formatAddress(loopbackAddress());
    for (const std::uint32_t address : localAddresses) {
        if (address != loopbackAddress()) {
            remoteIp = formatAddress(address);
            return;
        }
    }
}

bool xplUDP::refreshLocalAddresses() {
    if (!os::hostAddresses(&localAddresses)) localAddresses.clear();
    return !localAddresses.empty();
}

// A socket without an event could not wake receive's wait: the attempt fails and connect
// tries again after its pause. The hub's socket outlives the process where the platform keeps it.
bool xplUDP::openReceiveSocket() {
    releaseKeptReceiveSocket();
    closeReceiveSocket();
    bool opened = takeKeptReceiveSocket() || createReceiveSocket();
    if (opened && !os::setNonBlocking(receiveSocket)) {
        fail("Unable to set the receive socket to be non-blocking");
        opened = false;
    }
    if (opened) {
        receiveEvent = os::createSocketEvent(receiveSocket);
        opened = receiveEvent.valid();
        if (!opened) keepFault("Unable to watch the receive socket");
    }
    receiveSocketHandedOver = opened && !clientMode && os::restartState().keepSocket(receiveSocket);
    if (!opened) {
        releaseKeptReceiveSocket();
        closeReceiveSocket();
    }
    return opened;
}

// Only a socket bound as the settings in effect would bind it: the hub's port on ListenOnAddress.
bool xplUDP::takeKeptReceiveSocket() {
    receiveSocketKept = false;
    if (clientMode) return false;
    receiveSocket = os::restartState().takeSocket(listenOnAddress, xplPort);
    if (receiveSocket == os::invalidSocket) return false;
    listenPort = xplPort;
    receiveSocketKept = true;
    reportListening();
    return true;
}

bool xplUDP::createReceiveSocket() {
    receiveSocket = os::createUdpSocket();
    if (receiveSocket == os::invalidSocket) {
        fail("Unable to create receive socket");
        return false;
    }
    return bindReceivePort();
}

// The kept copy of the socket would hold its port after this one closed: it goes first.
void xplUDP::releaseKeptReceiveSocket() {
    if (!clientMode && receiveSocket != os::invalidSocket) os::restartState().forgetSocket();
}

// A hub that finds the xPL port taken serves on another: only applications that send to that
// port reach it, which its operator must hear of, once.
bool xplUDP::bindReceivePort() {
    if (clientMode) return searchReceivePort();
    listenPort = xplPort;
    if (os::bindReceiveSocket(receiveSocket, listenOnAddress, listenPort)) {
        reportListening();
        return true;
    }
    const bool portHeld = os::lastSocketError() == os::socketAddressInUse;
    if (!searchReceivePort()) return false;
    if (portHeld && !portHeldReported) {
        portHeldReported = true;
        reportWarning(formatText("Another program holds port %d: this hub listens on port %d and serves only the "
                                 "applications that send to that port directly",
                                 xplPort, listenPort));
    }
    return true;
}

// Ports in use or refused are passed over; the search ends at the last port there is.
bool xplUDP::searchReceivePort() {
    for (std::uint32_t port = searchStartPort; port <= highestPort; ++port) {
        listenPort = static_cast<std::uint16_t>(port);
        if (os::bindReceiveSocket(receiveSocket, listenOnAddress, listenPort)) {
            reportListening();
            return true;
        }
        const int error = os::lastSocketError();
        if (error != os::socketAddressInUse && error != os::socketAccessDenied) break;
    }
    fail(formatText("Unable to bind to a port on %s", formatAddress(listenOnAddress).c_str()));
    return false;
}

void xplUDP::reportListening() const {
    if (!clientMode) {
        reportInformation(formatText("Listening to port %d on %s", listenPort, formatAddress(listenOnAddress).c_str()));
        return;
    }
    const std::string address = listenOnAddress == 0 ? "" : " of " + formatAddress(listenOnAddress);
    reportInformation("xPL: receiving on port " + std::to_string(listenPort) + address);
}

bool xplUDP::openSendSocket() {
    closeSendSocket();
    sendSocket = os::createUdpSocket();
    if (sendSocket == os::invalidSocket) {
        fail("Unable to create socket");
        return false;
    }
    if (clientMode && !os::allowBroadcast(sendSocket)) {
        fail("Cannot enable broadcast mode");
        closeSendSocket();
        return false;
    }
    if (watchesUnreachable) watchUnreachable();
    // Unbound, the system picks the local address and port at the first send.
    if (listenOnAddress == 0 || os::bindSocket(sendSocket, listenOnAddress, 0)) return true;
    fail(formatText("Unable to bind sending socket to xPL ListenOn Address: %s", formatAddress(listenOnAddress).c_str()));
    closeSendSocket();
    return false;
}

// Where the system cannot name them, a client whose port closed stays until it expires.
void xplUDP::watchUnreachable() {
    if (os::reportUnreachable(sendSocket)) reportEvent = os::createSocketEvent(sendSocket);
}

void xplUDP::closeReceiveSocket() {
    if (receiveSocket != os::invalidSocket) {
        os::closeSocket(receiveSocket);
        receiveSocket = os::invalidSocket;
    }
    if (receiveEvent.valid()) {
        os::closeSocketEvent(receiveEvent);
        receiveEvent = os::Waitable{};
    }
}

void xplUDP::closeSendSocket() {
    if (reportEvent.valid()) {
        os::closeSocketEvent(reportEvent);
        reportEvent = os::Waitable{};
    }
    if (sendSocket != os::invalidSocket) {
        os::closeSocket(sendSocket);
        sendSocket = os::invalidSocket;
    }
}

}  // namespace xpl
