/*
 * Turns what a HubView shows into ordered JSON for the status and clients answers, and puts a
 * restart into words. statusReport assembles its object from the settings and counters helpers,
 * while clientsReport makes one object for each client record. Nothing is stored here: the caller
 * passes the view and the present time, against which ages and remaining times are worked out.
 */
#include "control/HubReport.h"

#include <string>

#include "os/clock.h"
#include "os/process.h"
#include "xpl/address.h"

namespace control {

namespace {

// Whole seconds, rounded down; a time to come stays at least 0.
std::int64_t secondsBetween(os::Ticks from, os::Ticks to) { return to > from ? (to - from) / os::ticksPerSecond : 0; }

// An unfiltered transport gives ANY, while a filter without addresses gives an empty text, so the
// two stay distinct. Addresses are joined by a comma with no space.
std::string listenToText(const TransportSettings& settings) {
    if (!settings.filteringSenders) return "ANY";
    std::string text;
    for (const std::uint32_t address : settings.listenToAddresses) {
        if (!text.empty()) text += ',';
        text += xpl::formatAddress(address);
    }
    return text;
}

nlohmann::ordered_json settingsReport(const TransportSettings& settings) {
    return {{"ListenOnAddress", settings.listenOnAddress == 0 ? "ANY_LOCAL" : xpl::formatAddress(settings.listenOnAddress)},
            {"ListenToAddress", listenToText(settings)},
            {"BroadcastAddress", xpl::formatAddress(settings.broadcastAddress)}};
}

nlohmann::ordered_json countersReport(const HubView& view) {
    const HubCounters& hub = view.counters;
    const xpl::TrafficCounters& traffic = view.traffic;
    // The JSON library turns a braced list of pairs that begin with a string into an object, so
    // the two inner lists become nested objects.
    return {{"datagramsReceived", traffic.datagramsReceived.read()},
            {"messagesRelayed", hub.messagesRelayed.read()},
            {"copiesSent", traffic.copiesSent.read()},
            {"copiesFailed", traffic.copiesFailed.read()},
            {"clientsLearned", hub.clientsLearned.read()},
            {"clientsExpired", hub.clientsExpired.read()},
            {"clientsDropped", hub.clientsDropped.read()},
            {"heartbeatsNotLearned",
             {{"remoteIpNotLocal", hub.remoteIpNotLocal.read()},
              {"senderNotLocal", hub.senderNotLocal.read()},
              {"hubsOwnPort", hub.hubsOwnPort.read()}}},
            {"datagramsDropped",
             {{"oversized", traffic.oversizedDropped.read()},
              {"unreadable", traffic.unreadableDropped.read()},
              {"senderNotListed", traffic.unlistedSenderDropped.read()}}},
            {"reconnections", traffic.reconnections.read()},
            {"errorReportsIgnored", traffic.errorReportsIgnored.read()}};
}

}  // namespace

nlohmann::ordered_json statusReport(const HubView& view, os::Ticks now) {
    nlohmann::ordered_json report = {{"version", KELBRIN_VERSION},
                                     {"processId", os::processId()},
                                     {"uptimeSeconds", secondsBetween(view.startTime, now)}};
    // Without settings the answer lacks both "settings" and "receivePort", so a reader must allow
    // for missing keys.
    if (const auto settings = view.settings()) {
        report["settings"] = settingsReport(*settings);
        report["receivePort"] = settings->receivePort;
    }
    report["clients"] = view.clients.read().size();
    const RestartReport restart = view.restart();
    report["restart"] = {{"clientsRestored", restart.clientsRestored}, {"socketKept", restart.socketKept}};
    report["counters"] = countersReport(view);
    return report;
}

nlohmann::ordered_json clientsReport(const HubView& view, os::Ticks now) {
    // Made as an array before the loop, so that an empty table gives [] and not null.
    nlohmann::ordered_json clients = nlohmann::ordered_json::array();
    for (const ClientRecord& record : view.clients.read()) {
        // With now at 100 seconds, a client last heard at 40 and expiring at 340 shows 60 and 240;
        // one past its expiry but still in the table shows 0 seconds left.
        clients.push_back({{"port", record.port},
                           {"address", xpl::formatAddress(record.address)},
                           {"interval", record.interval},
                           {"secondsSinceHeartbeat", secondsBetween(record.lastHeard, now)},
                           {"secondsUntilExpiry", secondsBetween(now, record.expiry)}});
    }
    return clients;
}

// Only 1 takes the singular: "1 client restored, socket kept", but "0 clients restored, socket
// bound anew".
std::string restartText(std::uint64_t clientsRestored, bool socketKept) {
    return std::to_string(clientsRestored) + (clientsRestored == 1 ? " client restored, " : " clients restored, ") +
           (socketKept ? "socket kept" : "socket bound anew");
}

}  // namespace control
