#include "tools/mqtt/MqttLink.h"

#include <mosquitto.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

#include "host/Logger.h"
#include "tools/mqtt/topic.h"

namespace {

constexpr int keepAliveSeconds = 30;
constexpr std::uint32_t firstPauseMilliseconds = 1000;
constexpr std::uint32_t longestPauseMilliseconds = 30'000;
// How long one turn of the network loop waits, so that a stop request is seen soon.
constexpr int loopWaitMilliseconds = 200;
constexpr int atLeastOnce = 1;
// Messages from the broker waiting for the bridge: a flood beyond this loses the oldest.
constexpr std::size_t receivedLimit = 10'000;
// A connection that the broker ends sooner than this, the third time in a row, was taken over.
constexpr auto briefConnection = std::chrono::seconds(5);
constexpr int briefConnectionsOfATakeover = 3;
// MQTT 3.1.1's answers that refuse the user name and password, or the user.
constexpr int badCredentials = 4;
constexpr int notAuthorised = 5;

}  // namespace

MqttLink::MqttLink(const MqttSettings& chosen, os::Event& wakeUp)
    : settings(chosen),
      statusTopic(chosen.homeAssistant ? SiteTopics(chosen.prefix, chosen.site).status() : ""),
      wake(wakeUp), pauseMilliseconds(firstPauseMilliseconds), received(receivedLimit) {}

MqttLink::~MqttLink() { stop(); }

bool MqttLink::start(std::string& error) {
    mosquitto_lib_init();
    // The session outlives the connection: the broker keeps the subscriptions and what arrives
    // for them while the bridge is away.
    client = mosquitto_new(settings.clientId.c_str(), false, this);
    if (!client) {
        error = "cannot make an MQTT client";
        return false;
    }
    if (!applySettings(error) || !setLastWill(error)) return false;
    mosquitto_connect_callback_set(client, onConnect);
    mosquitto_message_callback_set(client, onMessage);
    thread = std::thread([this] { run(); });
    return true;
}

// libmosquitto names no file of the three that it cannot read.
bool MqttLink::canReadTlsFiles(std::string& error) const {
    const std::pair<const char*, const std::string&> files[] = {
        {"ca_file", settings.caFile}, {"cert_file", settings.certFile}, {"key_file", settings.keyFile}};
    for (const auto& [key, file] : files) {
        if (file.empty() || std::ifstream(file)) continue;
        std::error_code ignored;
        error = "the TLS file " + file + " (" + key + ") " +
                (std::filesystem::exists(file, ignored) ? "cannot be read" : "does not exist");
        return false;
    }
    return true;
}

bool MqttLink::applySettings(std::string& error) {
    mosquitto_threaded_set(client, true);
    // Messages are small and each should leave at once, not wait to fill a segment.
    mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
    const char* password = settings.password ? settings.password->c_str() : nullptr;
    if (!settings.username.empty() &&
        mosquitto_username_pw_set(client, settings.username.c_str(), password) != MOSQ_ERR_SUCCESS) {
        error = "cannot use the user name";
        return false;
    }
    if (settings.caFile.empty()) return true;
    const char* cert = settings.certFile.empty() ? nullptr : settings.certFile.c_str();
    const char* key = settings.keyFile.empty() ? nullptr : settings.keyFile.c_str();
    const int result = mosquitto_tls_set(client, settings.caFile.c_str(), nullptr, cert, key, nullptr);
    if (result == MOSQ_ERR_SUCCESS) return true;
    // A library built without TLS (the Windows one) would otherwise leave the bridge speaking
    // plain MQTT to a broker that the settings meant to reach privately.
    if (result == MOSQ_ERR_NOT_SUPPORTED) {
        error = "TLS is not available in this build (kelbrin-mqtt on Windows speaks plain MQTT only): remove "
                "ca_file, cert_file and key_file from the settings file to connect without it";
    } else if (canReadTlsFiles(error)) {
        error = std::string("cannot use the TLS files (ca_file, cert_file, key_file): ") + mosquitto_strerror(result);
    }
    return false;
}

// Whoever reads the status learns that the bridge is gone, however it went: the broker publishes
// the will when the connection ends without a goodbye, and the bridge says so itself when it stops.
bool MqttLink::setLastWill(std::string& error) {
    if (statusTopic.empty()) return true;
    if (mosquitto_will_set(client, statusTopic.c_str(), 7, "offline", atLeastOnce, true) != MOSQ_ERR_SUCCESS) {
        error = "cannot set the last will on " + statusTopic;
        return false;
    }
    return true;
}

void MqttLink::stop() {
    if (thread.joinable()) {
        if (!statusTopic.empty()) publish(statusTopic, "offline", true);
        stopping.set();
        mosquitto_disconnect(client);
        thread.join();
    }
    if (client) {
        mosquitto_destroy(client);
        client = nullptr;
        mosquitto_lib_cleanup();
    }
}

bool MqttLink::publish(const std::string& topic, const std::string& payload, bool retained) {
    if (!isConnected()) return false;
    return mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                             atLeastOnce, retained) == MOSQ_ERR_SUCCESS;
}

std::vector<MqttLink::Received> MqttLink::takeReceived() {
    std::vector<Received> taken;
    const std::lock_guard lock(receivedLock);
    taken.reserve(received.size());
    while (!received.empty()) {
        taken.push_back(received.front());
        received.pop();
    }
    return taken;
}

std::uint64_t MqttLink::takeReceivedDropped() {
    const std::lock_guard lock(receivedLock);
    return received.takeDropped();
}

// libmosquitto's own reconnection gives up for good on some errors (a host name that cannot be
// looked up, for one), which a bridge started before the network must survive: the loop here
// tries again after every failure, with a pause that doubles up to half a minute. The connection
// opens while the network loop turns, so that a broker host that never answers holds a stop
// request no longer than one turn; the keep-alive ends such an attempt.
void MqttLink::run() {
    bool everOpened = false;
    while (!stopping.isSet()) {
        int result = everOpened ? mosquitto_reconnect_async(client)
                                : mosquitto_connect_async(client, settings.host.c_str(), settings.port,
                                                          keepAliveSeconds);
        if (result == MOSQ_ERR_SUCCESS) {
            everOpened = true;
            result = serveConnection();
        }
        const bool wasConnected = connected.exchange(false);
        if (stopping.isSet()) break;
        // A refusal was reported when the broker answered; a TLS handshake, for one, fails later
        // than the connect call.
        if (wasConnected) {
            reportLost();
        } else if (result != MOSQ_ERR_CONN_REFUSED) {
            reportUnreachable(result);
        }
        stopping.wait(pauseMilliseconds);
        pauseMilliseconds = std::min(pauseMilliseconds * 2, longestPauseMilliseconds);
    }
}

// The result that ended the connection.
int MqttLink::serveConnection() {
    int result = MOSQ_ERR_SUCCESS;
    while (!stopping.isSet() && result == MOSQ_ERR_SUCCESS) result = mosquitto_loop(client, loopWaitMilliseconds, 1);
    return result;
}

// Two clients under one client id take the session from each other, each as soon as it connects,
// and MQTT 3.1.1 gives no reason for closing a connection: connections that end as soon as they
// open, again and again, are the sign.
void MqttLink::reportLost() {
    const bool brief = std::chrono::steady_clock::now() - connectedAt < briefConnection;
    briefConnections = brief ? briefConnections + 1 : 0;
    if (briefConnections == briefConnectionsOfATakeover && !takeoverReported) {
        takeoverReported = true;
        reportError("The MQTT broker " + settings.broker() +
                    " keeps closing the connection as soon as it opens: another client uses the client id " +
                    settings.clientId + "; give each bridge its own site or client_id");
    }
    reportError("Lost the connection to the MQTT broker " + settings.broker() + "; reconnecting");
}

// An attempt that the keep-alive ended got no answer at all, which libmosquitto has no text for.
void MqttLink::reportUnreachable(int result) {
    if (unreachableReported) return;
    unreachableReported = true;
    const std::string reason = result == MOSQ_ERR_KEEPALIVE ? "no answer" : mosquitto_strerror(result);
    reportError("Cannot reach the MQTT broker " + settings.broker() + ": " + reason + "; trying again");
}

void MqttLink::onConnect(mosquitto*, void* link, int result) { static_cast<MqttLink*>(link)->answered(result); }

// The subscriptions are made again on every connection, in case the broker lost the session.
void MqttLink::answered(int result) {
    if (result == 0) {
        pauseMilliseconds = firstPauseMilliseconds;
        connectedAt = std::chrono::steady_clock::now();
        refusalReported = unreachableReported = false;
        subscribe();
        connected.store(true, std::memory_order_release);
        if (!statusTopic.empty()) publish(statusTopic, "online", true);
        reportInformation("Connected to the MQTT broker " + settings.broker() + " as " + settings.clientId);
        wake.set();
        return;
    }
    if (refusalReported) return;
    refusalReported = true;
    if (result == badCredentials || result == notAuthorised) {
        reportError("The MQTT broker " + settings.broker() + " refused the credentials of user \"" + settings.username +
                    "\": " + mosquitto_connack_string(result) + " Check username and password in the settings file");
    } else {
        reportError("The MQTT broker " + settings.broker() + " refused the connection: " +
                    mosquitto_connack_string(result));
    }
}

void MqttLink::subscribe() {
    mosquitto_subscribe(client, nullptr, rawTopicFilter(settings.prefix).c_str(), atLeastOnce);
    mosquitto_subscribe(client, nullptr, sendTopic(settings.prefix, settings.site).c_str(), atLeastOnce);
    if (!settings.homeAssistant) return;
    // Home Assistant says "online" here each time it starts, and wants every config again.
    mosquitto_subscribe(client, nullptr, settings.birthTopic.c_str(), atLeastOnce);
    const SiteTopics topics(settings.prefix, settings.site);
    mosquitto_subscribe(client, nullptr, topics.commandFilter().c_str(), atLeastOnce);
    // What earlier runs said of the applications, so that none stays online for ever, and the
    // interval each gave, so that each goes offline in its own time.
    mosquitto_subscribe(client, nullptr, topics.availabilityFilter().c_str(), atLeastOnce);
    mosquitto_subscribe(client, nullptr, topics.intervalFilter().c_str(), atLeastOnce);
}

void MqttLink::onMessage(mosquitto*, void* link, const mosquitto_message* message) {
    auto* self = static_cast<MqttLink*>(link);
    Received entry{message->topic, {}, message->retain};
    if (message->payload && message->payloadlen > 0) {
        entry.payload.assign(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
    }
    {
        const std::lock_guard lock(self->receivedLock);
        self->received.push(std::move(entry));
    }
    self->wake.set();
}
