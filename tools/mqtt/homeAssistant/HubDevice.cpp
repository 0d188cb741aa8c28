/*
 * Polls the hub's status through a callback and turns it into configs and states, which the caller
 * gets back as a list to publish. update() drives it: it calls read() when a minute has passed,
 * and the first usable answer sets hubAnswered, which unlocks announceAll() and the xPL state.
 * Configs therefore stand ahead of the first state in the list. The last states are kept as
 * members, so an unchanged value adds nothing.
 */
#include "tools/mqtt/homeAssistant/HubDevice.h"

#include <utility>

#include "tools/mqtt/homeAssistant/discoveryConfig.h"
#include "tools/mqtt/topic.h"

namespace {

using Json = nlohmann::ordered_json;

// What Home Assistant shows of the status; throws where a value is missing or of another type.
Json shownState(const nlohmann::json& status) {
    const nlohmann::json& counters = status.at("counters");
    return {{"clients", status.at("clients").get<std::uint64_t>()},
            {"messages_relayed", counters.at("messagesRelayed").get<std::uint64_t>()},
            {"copies_failed", counters.at("copiesFailed").get<std::uint64_t>()},
            {"version", status.at("version").get<std::string>()}};
}

}  // namespace

// nodeId is built exactly as DiscoveryConfigs builds its own: via_device in config() names the
// bridge's device by it, so the two must stay equal.
HubDevice::HubDevice(const MqttSettings& settings, StatusReader reader)
    : discoveryPrefix(settings.discoveryPrefix),
      site(settings.site),
      nodeId(reducedId("kelbrin_" + settings.site)),
      root(settings.prefix + "/" + topicLevel(settings.site) + "/hub/"),
      siteStatus(SiteTopics(settings.prefix, settings.site).status()),
      readStatus(std::move(reader)) {}

// The object id is the unique id, as for every other config of the bridge.
Publication HubDevice::config(const char* component, const char* key, Json fields) const {
    const std::string id = nodeId + "_hub_" + key;
    Json config = {{"unique_id", id}, {"default_entity_id", std::string(component) + "." + id}};
    // The fields may override the ids above, while the category, origin and device set below win
    // over the fields.
    config.update(fields);
    config["entity_category"] = "diagnostic";
    config["o"] = discoveryOrigin();
    config["device"] = {{"identifiers", Json::array({nodeId + "_hub"})},
                        {"name", "Kelbrin hub " + site},
                        {"manufacturer", "Kelbrin"},
                        {"model", "Kelbrin hub"},
                        {"via_device", nodeId}};
    return {discoveryPrefix + "/" + component + "/" + nodeId + "/" + id + "/config", publishedText(config), true};
}

std::vector<Publication> HubDevice::announceAll() const {
    if (!hubAnswered) return {};
    const Json available = Json::array({{{"topic", siteStatus}}});
    const std::string state = root + "state";
    const auto reading = [&](const char* key, const char* name, const char* stateClass) {
        Json fields = {{"name", name}, {"state_topic", state},
                       {"value_template", std::string("{{ value_json.") + key + " }}"}, {"availability", available}};
        if (*stateClass) fields["state_class"] = stateClass;
        return config("sensor", key, std::move(fields));
    };
    // No availability here: the broker's entity reads the very topic that would make it
    // unavailable, and would then not show as disconnected.
    const auto connection = [&](const char* key, const char* name, const std::string& topic) {
        return config("binary_sensor", key, {{"name", name}, {"state_topic", topic}, {"payload_on", "online"},
                                             {"payload_off", "offline"}, {"device_class", "connectivity"}});
    };
    return {reading("clients", "Clients served", "measurement"),
            reading("messages_relayed", "Messages relayed", "total_increasing"),
            reading("copies_failed", "Copies failed", "total_increasing"),
            reading("version", "Version", ""),
            connection("xpl", "xPL network", root + "xpl"),
            // The bridge's will says offline there when it loses the broker.
            connection("broker", "MQTT broker", siteStatus)};
}

std::vector<Publication> HubDevice::update(Clock::time_point now, bool xplConnected) {
    std::vector<Publication> publications;
    if (!nextRead || now >= *nextRead) {
        // Set before the read, so a failed one also waits a full minute instead of being tried
        // again on the next call.
        nextRead = now + readInterval;
        read(publications);
    }
    // xplShown starts empty, which equals neither true nor false, so the first value is published
    // even when it is false. Before the hub answers nothing is recorded here.
    if (hubAnswered && xplShown != xplConnected) {
        xplShown = xplConnected;
        publications.push_back({root + "xpl", xplConnected ? "online" : "offline", true});
    }
    return publications;
}

void HubDevice::read(std::vector<Publication>& publications) {
    std::string why;
    const std::optional<nlohmann::json> status = readStatus(why);
    std::string state;
    try {
        if (status) state = publishedText(shownState(*status));
    } catch (const nlohmann::json::exception&) {
        why = "bad answer from the hub";
    }
    // Still empty when the reader gave nothing or shownState() threw; a dumped object has at least
    // its braces.
    if (state.empty()) {
        if (fault.empty()) fault = why;
        return;
    }
    if (!hubAnswered) {
        // Must be set first, as announceAll() returns nothing while it is false. The assignment
        // replaces the list, which update() hands over empty.
        hubAnswered = true;
        publications = announceAll();
    }
    if (state == stateShown) return;
    stateShown = state;
    publications.push_back({root + "state", state, true});
}

std::optional<std::string> HubDevice::takeFault() {
    if (fault.empty() || faultTold) return std::nullopt;
    faultTold = true;
    return fault;
}
