/*
 * Describes the hub to Home Assistant as a device with its own entities, and turns its status into
 * messages that the caller has to publish. announceAll gives the configs, while update, called
 * again and again with the current time, gives what changed since the last call. The two share
 * hubAnswered: the sensors fed by the hub's status are left out until one read has succeeded, and
 * that read adds their configs itself. A failed read publishes nothing and leaves its reason for
 * takeFault.
 */
#include "tools/mqtt/HubDevice.h"

#include <utility>

#include "tools/mqtt/discoveryConfig.h"
#include "tools/mqtt/topic.h"

namespace {

using Json = nlohmann::ordered_json;

// One line of JSON; bytes that are not valid UTF-8 are replaced, where the default handler would
// throw.
std::string jsonText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// What Home Assistant shows of the status; throws where a value is missing or of another type.
Json shownState(const nlohmann::json& status) {
    const nlohmann::json& counters = status.at("counters");
    return {{"clients", status.at("clients").get<std::uint64_t>()},
            {"messages_relayed", counters.at("messagesRelayed").get<std::uint64_t>()},
            {"copies_failed", counters.at("copiesFailed").get<std::uint64_t>()},
            {"version", status.at("version").get<std::string>()}};
}

}  // namespace

HubDevice::HubDevice(const MqttSettings& settings, StatusReader reader)
    : discoveryPrefix(settings.discoveryPrefix),
      site(settings.site),
      nodeId(reducedId("kelbrin_" + settings.site)),
      root(settings.prefix + "/" + topicLevel(settings.site) + "/hub/"),
      siteStatus(SiteTopics(settings.prefix, settings.site).status()),
      readStatus(std::move(reader)) {}

// The given fields may override the ids set first, but not the category or the device, which are
// set after the merge.
Publication HubDevice::config(const char* component, const char* key, Json fields) const {
    const std::string id = nodeId + "_hub_" + key;
    Json config = {{"unique_id", id}, {"default_entity_id", std::string(component) + "." + id}};
    config.update(fields);
    config["entity_category"] = "diagnostic";
    config["device"] = {{"identifiers", Json::array({nodeId + "_hub"})},
                        {"name", "Kelbrin hub " + site},
                        {"manufacturer", "Kelbrin"},
                        {"model", "Kelbrin hub"},
                        {"via_device", nodeId}};
    // With nodeId "kelbrin_home" and key "clients", id is "kelbrin_home_hub_clients" and the cut
    // leaves "hub_clients" as the topic level.
    return {discoveryPrefix + "/" + component + "/" + nodeId + "/" + id.substr(nodeId.size() + 1) + "/config",
            jsonText(config), true};
}

std::vector<Publication> HubDevice::announceAll() const {
    std::vector<Publication> configs = {
        config("binary_sensor", "xpl", {{"name", "xPL network"}, {"state_topic", root + "xpl"}, {"payload_on", "online"},
                                        {"payload_off", "offline"}, {"device_class", "connectivity"}}),
        config("binary_sensor", "broker", {{"name", "MQTT broker"}, {"state_topic", siteStatus}, {"payload_on", "online"},
                                           {"payload_off", "offline"}, {"device_class", "connectivity"}}),
    };
    if (hubAnswered) {
        for (Publication& hub : hubConfigs()) configs.push_back(std::move(hub));
    }
    return configs;
}

std::vector<Publication> HubDevice::hubConfigs() const {
    // The inner braces make a list of one object; with one pair fewer, it would hold a plain
    // two-element array.
    const Json available = Json::array({{{"topic", siteStatus}}});
    const std::string state = root + "state";
    return {
        config("sensor", "clients", {{"name", "Clients served"}, {"state_topic", state}, {"value_template", "{{ value_json.clients }}"},
                                     {"state_class", "measurement"}, {"availability", available}}),
        config("sensor", "messages_relayed",
               {{"name", "Messages relayed"}, {"state_topic", state}, {"value_template", "{{ value_json.messages_relayed }}"},
                {"state_class", "total_increasing"}, {"availability", available}}),
        config("sensor", "copies_failed",
               {{"name", "Copies failed"}, {"state_topic", state}, {"value_template", "{{ value_json.copies_failed }}"},
                {"state_class", "total_increasing"}, {"availability", available}}),
        config("sensor", "version", {{"name", "Version"}, {"state_topic", state}, {"value_template", "{{ value_json.version }}"},
                                     {"availability", available}}),
    };
}

std::vector<Publication> HubDevice::update(Clock::time_point now, bool xplConnected) {
    std::vector<Publication> publications;
    if (xplShown != xplConnected) {
        xplShown = xplConnected;
        publications.push_back({root + "xpl", xplConnected ? "online" : "offline", true});
    }
    if (!nextRead || now >= *nextRead) {
        // Set before the read and counted from now, so a failed read also waits the full interval
        // and a late call causes no burst of reads.
        nextRead = now + readInterval;
        read(publications);
    }
    return publications;
}

void HubDevice::read(std::vector<Publication>& publications) {
    std::string why;
    const std::optional<nlohmann::json> status = readStatus(why);
    std::string state;
    try {
        if (status) state = jsonText(shownState(*status));
    } catch (const nlohmann::json::exception&) {
        why = "bad answer from the hub";
    }
    // Empty stands for failure, since a status that was read gives at least the braces of an
    // object.
    if (state.empty()) {
        // The first reason is kept; later ones do not replace it.
        if (fault.empty()) fault = why;
        return;
    }
    if (!hubAnswered) {
        hubAnswered = true;
        // The configs go into the list ahead of the first state they describe.
        for (Publication& hub : hubConfigs()) publications.push_back(std::move(hub));
    }
    // Comparing text is enough, as the ordered JSON writes its keys in the same order each time.
    if (state == stateShown) return;
    stateShown = state;
    publications.push_back({root + "state", state, true});
}

// Gives a fault at most once in the object's life, as faultTold is not reset here or by a later
// good read.
std::optional<std::string> HubDevice::takeFault() {
    if (fault.empty() || faultTold) return std::nullopt;
    faultTold = true;
    return fault;
}
