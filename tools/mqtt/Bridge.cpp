#include "tools/mqtt/Bridge.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "host/Logger.h"
#include "tools/mqtt/homeAssistant/hubStatus.h"
#include "tools/mqtt/injection.h"
#include "tools/mqtt/topic.h"
#include "xpl/address.h"
#include "xpl/compose.h"
#include "xpl/fieldRules.h"
#include "xpl/messageJson.h"

namespace {

constexpr std::uint32_t heartbeatMinutes = 5;
// Long enough for the hub to send an injected message back, short enough to hold little.
constexpr auto injectedMemory = std::chrono::seconds(5);
// How soon a stop request is seen while nothing else happens.
constexpr std::uint32_t longestWaitMilliseconds = 250;

// The text as the hub relays it: a built text ends with a zero byte that the reader stops at.
std::string textOf(xpl::xplMsg& message) {
    const char* text = nullptr;
    std::size_t length = static_cast<std::size_t>(message.getText(&text));
    if (length > 0 && text[length - 1] == '\0') --length;
    return std::string(text, length);
}

}  // namespace

Bridge::Bridge(xpl::xplUDP& transportToUse, MqttLink& brokerLink, const MqttSettings& chosen, os::Event& wakeUp,
               const os::Event& stopRequest)
    : transport(transportToUse),
      link(brokerLink),
      settings(chosen),
      wake(wakeUp),
      stop(stopRequest),
      ownSite(topicLevel(chosen.site)),
      ownSendTopic(sendTopic(chosen.prefix, chosen.site)),
      presence(transportToUse, "kelbrin-mqtt." + xpl::toInstance(chosen.site), heartbeatMinutes, Clock::now()),
      injected(injectedMemory),
      // Every message goes out on two topics.
      waiting(std::size_t{2} * chosen.queueLimit) {
    if (chosen.homeAssistant) {
        homeAssistant.emplace(chosen);
        publishAll(homeAssistant->announceAll());
        askForHeartbeats();
        hubDevice.emplace(chosen, readHubStatus);
        publishAll(hubDevice->announceAll());
    }
}

bool Bridge::run() {
    while (!stop.isSet() && transport.isConnected()) {
        const Clock::time_point now = Clock::now();
        if (presence.hubMissedNow(now)) {
            reportError("No xPL hub answers on this computer: nothing reaches the MQTT broker until one runs");
        }
        if (presence.hubLostNow(now)) {
            reportError("The xPL hub no longer echoes the bridge's heartbeat: it stopped or forgot the bridge; "
                        "announcing it every few seconds");
        }
        presence.keepAnnounced(now);
        if (presence.sendFailedNow()) noteSend(false);
        const std::uint32_t wait = std::min(xpl::millisecondsUntil(presence.nextWakeUp()), longestWaitMilliseconds);
        if (xpl::xplMsg* message = transport.receive(wake.waitable(), wait)) {
            takeFromHub(*message);
            message->release();
        }
        if (wake.isSet()) takeFromBroker();
        if (homeAssistant) {
            publishAll(homeAssistant->expire(Clock::now()));
            homeAssistant->reportRefusedAvailability(Clock::now());
        }
        if (hubDevice) showHub(Clock::now());
    }
    const bool stopped = stop.isSet();
    presence.sayGoodbye();
    reportSummary();
    return stopped;
}

// Every message from the hub goes to the broker, except the bridge's own and those it injected.
void Bridge::takeFromHub(xpl::xplMsg& message) {
    // The hub's echo of the bridge's own heartbeat is the proof that the hub still serves it; it
    // ends here and is not published.
    if (presence.isOwnHeartbeat(message)) {
        if (presence.hubFoundAgainNow()) reportInformation("The xPL hub echoes the bridge's heartbeat again");
        return;
    }
    // This also catches the commands from Home Assistant, which takeCommand sends with the bridge
    // as their source.
    if (message.getSource() == presence.getSource()) return;
    // Both this side and sendOnNetwork use textOf, as the memory works on whole texts: a closing
    // zero byte left on one of them would make equal messages differ.
    std::string text = textOf(message);
    if (injected.takeIfRemembered(text, Clock::now())) return;
    // Bytes that are not valid UTF-8 become replacement characters, where dump would otherwise
    // throw. The raw topic still carries them as they came.
    const std::string json =
        xpl::messageToJson(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    publish({messageTopic(settings.prefix, settings.site, "raw", message), std::move(text)});
    publish({messageTopic(settings.prefix, settings.site, "json", message), json});
    ++counts.published;
    if (homeAssistant) publishAll(homeAssistant->take(message, Clock::now()));
}

// While the broker is away, or older messages still wait, a message waits behind them.
void Bridge::publish(Publication publication) {
    // What waits is tried first, so that the new publication can go straight out once the stores
    // are empty.
    if ((!waiting.empty() || !retainedWaiting.empty()) && link.isConnected()) drainQueue();
    if (publication.retained) {
        // Retained publications do not queue behind the plain ones: each replaces the last on its
        // topic, so their order among other topics matters little.
        if (!link.publish(publication.topic, publication.payload, true)) keepRetained(std::move(publication));
        return;
    }
    if (waiting.empty() && link.publish(publication.topic, publication.payload)) return;
    waiting.push(std::move(publication));
}

void Bridge::keepRetained(Publication publication) {
    // A full store still takes a newer payload for a topic it already holds, as that needs no more
    // room. With a limit of 2 and topics a and b waiting, a new payload for b replaces the old
    // one, while one for c is dropped.
    if (retainedWaiting.size() >= settings.queueLimit && !retainedWaiting.contains(publication.topic)) {
        ++counts.retainedDropped;
        // This count starts again at each report, while the one in counts runs on to the summary.
        ++retainedDroppedUnreported;
        return;
    }
    retainedWaiting.insert_or_assign(std::move(publication.topic), std::move(publication.payload));
}

void Bridge::publishAll(std::vector<Publication> publications) {
    for (Publication& publication : publications) publish(std::move(publication));
}

void Bridge::showHub(Clock::time_point now) {
    publishAll(hubDevice->update(now, presence.hubAnswers()));
    if (const auto fault = hubDevice->takeFault()) {
        reportError("Home Assistant gets the bridge's connections alone: the hub's control channel cannot be read: " + *fault);
    }
}

void Bridge::drainQueue() {
    // Each message makes two plain publications, so the number is halved and rounded up: 5 dropped
    // publications are reported as 3 messages.
    if (const std::uint64_t dropped = waiting.takeDropped()) {
        reportError("While the MQTT broker " + settings.broker() + " was away, " + std::to_string((dropped + 1) / 2) +
                    " xPL messages were dropped: the queue holds " + std::to_string(settings.queueLimit));
    }
    if (const std::uint64_t dropped = std::exchange(retainedDroppedUnreported, 0)) {
        reportError("While the MQTT broker " + settings.broker() + " was away, " + std::to_string(dropped) +
                    " retained Home Assistant publications on new topics were dropped: at most " +
                    std::to_string(settings.queueLimit) + " topics wait");
    }
    while (!waiting.empty() && link.publish(waiting.front().topic, waiting.front().payload)) waiting.pop();
    // An entry is erased only after the link has taken it, so a refusal ends the loop and leaves
    // the rest for the next try.
    while (!retainedWaiting.empty() && link.publish(retainedWaiting.begin()->first, retainedWaiting.begin()->second, true)) {
        retainedWaiting.erase(retainedWaiting.begin());
    }
}

// Live applications answer at once with a heartbeat, which gives each its own interval: what the
// broker kept of the last run may be older than the application's last change.
void Bridge::askForHeartbeats() {
    const xpl::MessageParts request{"xpl-cmnd", "", "*", "hbeat.request", {{"command", "request"}}};
    std::string fault;
    if (xpl::xplMsg* message = xpl::composeMessage(request, presence.getSource(), fault)) {
        noteSend(transport.send(message));
        message->release();
    }
}

void Bridge::takeFromBroker() {
    wake.reset();
    if (link.isConnected()) drainQueue();
    if (const std::uint64_t lost = link.takeReceivedDropped()) {
        reportError(std::to_string(lost) + " messages from the MQTT broker came faster than the xPL network took them, and were dropped");
    }
    for (const MqttLink::Received& received : link.takeReceived()) {
        if (received.topic == ownSendTopic) {
            takeSent(received.payload);
        } else if (homeAssistant && homeAssistant->isBirth(received.topic, received.payload)) {
            publishAll(homeAssistant->announceAll());
            publishAll(hubDevice->announceAll());
        } else if (homeAssistant && received.retained &&
                   homeAssistant->takeKeptAvailability(received.topic, received.payload, Clock::now())) {
            // Followed from now on; the broker already says what it said.
        } else if (homeAssistant && homeAssistant->isCommandTopic(received.topic)) {
            takeCommand(received);
        } else {
            const std::string_view site = rawTopicSite(received.topic, settings.prefix);
            if (!site.empty() && site != ownSite) relay(received.payload);
        }
    }
}

// Whoever may publish to this site's topic must not make the hub here send its copies to a local
// port, just as a heartbeat from another site must not.
void Bridge::takeSent(const std::string& payload) {
    std::string fault;
    xpl::xplMsg* message = sentMessage(payload, presence.getSource(), fault);
    sendFromBroker(message, ownSendTopic, fault);
}

// A switch's or a light's command goes out as the bridge's own messages, to the application or
// gateway of the entity.
void Bridge::takeCommand(const MqttLink::Received& command) {
    std::string fault;
    std::vector<xpl::MessageParts> messages;
    std::vector<Publication> states;
    // The topic is anyone's text: escaped, it cannot break the log line it is reported in.
    const std::string topic = nlohmann::json(command.topic).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    if (!homeAssistant->command(command.topic, command.payload, messages, states, fault)) {
        sendFromBroker(nullptr, topic, fault);
        return;
    }
    for (const xpl::MessageParts& parts : messages) {
        sendFromBroker(xpl::composeMessage(parts, presence.getSource(), fault), topic, fault);
    }
    publishAll(std::move(states));
}

// Takes over the message and releases it on every path. A null message means that it was refused
// earlier and fault says why; a local announcement is turned into the same case, so that both are
// counted and reported in one place.
void Bridge::sendFromBroker(xpl::xplMsg* message, const std::string& topic, std::string fault) {
    if (message && isLocalAnnouncement(*message)) {
        fault = "a heartbeat must not name an address of this computer";
        message->release();
        message = nullptr;
    }
    if (!message) {
        ++counts.refused;
        reportError("Refused a message sent to " + topic + ": " + fault);
        return;
    }
    sendOnNetwork(*message);
    message->release();
}

// A heartbeat from another site that names an address of this computer would make the hub here
// send its copies to a local port that belongs to someone else.
void Bridge::relay(const std::string& payload) {
    std::string fault;
    bool pastHopLimit = false;
    xpl::xplMsg* message = relayedMessage(payload, fault, pastHopLimit);
    if (!message) {
        if (pastHopLimit) {
            // Only counted, not logged one by one: the number appears in the summary.
            ++counts.pastHopLimit;
        } else {
            ++counts.refused;
            reportError("Refused a raw message from another site: " + fault);
        }
        return;
    }
    if (isLocalAnnouncement(*message)) {
        // Unlike in sendFromBroker, this is no refusal: it has its own count and no log line.
        ++counts.announcementsKept;
    } else {
        sendOnNetwork(*message);
    }
    message->release();
}

bool Bridge::isLocalAnnouncement(const xpl::xplMsg& message) const {
    // Only the app type announces an address: hbeat.app and config.app are checked, while
    // hbeat.end passes whatever it names.
    const bool announces = (message.getSchemaClass() == "hbeat" || message.getSchemaClass() == "config") &&
                           message.getSchemaType() == "app";
    return announces && transport.isLocalAddress(xpl::parseAddress(message.getValue("remote-ip", 0)));
}

void Bridge::sendOnNetwork(xpl::xplMsg& message) {
    injected.remember(textOf(message), Clock::now());
    const bool sent = transport.send(&message);
    if (sent) {
        ++counts.injected;
    } else {
        ++counts.notSent;
    }
    noteSend(sent);
}

// The destination is always the setting's; a transport that lost its sockets says so instead.
void Bridge::noteSend(bool sent) {
    if (!sent && !sendFailureReported && transport.isConnected()) {
        reportError("Cannot send on the xPL network: " + transport.getFault() + "; set BroadcastAddress");
    }
    sendFailureReported = !sent;
}

// The number left unpublished covers the plain queue alone, two entries to a message and rounded
// down: 5 entries give 2. Retained publications still waiting are not in it.
void Bridge::reportSummary() const {
    reportInformation("Stopping: " + std::to_string(counts.published) + " xPL messages published, " +
                      std::to_string(counts.injected) + " injected, " + std::to_string(counts.notSent) + " not sent, " + std::to_string(counts.pastHopLimit) +
                      " dropped at the hop limit, " + std::to_string(counts.refused) + " refused, " +
                      std::to_string(counts.announcementsKept) + " heartbeats naming this computer kept back, " +
                      std::to_string(waiting.size() / 2) + " left unpublished" + homeAssistantSummary());
}

std::string Bridge::homeAssistantSummary() const {
    if (!homeAssistant) return "";
    return "; Home Assistant: " + std::to_string(homeAssistant->counts().skipped) + " sensor readings skipped, " +
           std::to_string(homeAssistant->counts().unannounced) + " past the limit of entities, " +
           std::to_string(homeAssistant->counts().notNumbers) + " not numbers for a numeric sensor, " +
           std::to_string(homeAssistant->counts().changedToFit) + " states made UTF-8 or cut to 255 characters, " +
           std::to_string(homeAssistant->counts().refusedAvailability) + " availability topics naming no application refused, " +
           std::to_string(counts.retainedDropped) + " retained publications dropped while the broker was away";
}
