#include "tools/mqtt/homeAssistant/discoveryConfig.h"

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

Json discoveryOrigin() { return {{"name", "kelbrin-mqtt"}, {"sw", KELBRIN_VERSION}}; }

// Text from the network may hold bytes that are no UTF-8: they become U+FFFD, never a fault.
std::string publishedText(const Json& config) { return config.dump(-1, ' ', false, Json::error_handler_t::replace); }

namespace {

constexpr bool isIdByte(char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '_' || byte == '-';
}

Json availabilityOf(const std::string& topic) {
    return {{"topic", topic}, {"payload_available", "online"}, {"payload_not_available", "offline"}};
}


void addKind(Json& config, const EntityKind& kind) {
    if (kind.component == "binary_sensor" || kind.component == "switch") {
        config["payload_on"] = "high";
        config["payload_off"] = "low";
    }
    if (kind.component == "switch") {
        config["state_on"] = "high";
        config["state_off"] = "low";
    }
    if (!kind.deviceClass.empty()) config["device_class"] = kind.deviceClass;
    if (!kind.unit.empty()) config["unit_of_measurement"] = kind.unit;
    if (!kind.stateClass.empty()) config["state_class"] = kind.stateClass;
}

}  // namespace

std::string reducedId(std::string_view text) {
    std::string id(text);
    for (char& byte : id) {
        if (!isIdByte(byte)) byte = '_';
    }
    return id;
}

DiscoveryConfigs::DiscoveryConfigs(const MqttSettings& settings)
    : discoveryPrefix(settings.discoveryPrefix),
      site(settings.site),
      nodeId(reducedId("kelbrin_" + settings.site)),
      siteTopics(settings.prefix, settings.site) {}

std::string DiscoveryConfigs::uniqueId(const Entity& entity) const {
    return reducedId("kelbrin_" + site + "_" + entity.source + "_" + entity.device + "_" + entity.type);
}

std::string DiscoveryConfigs::configTopic(const std::string& component, const std::string& objectId) const {
    return discoveryPrefix + "/" + component + "/" + nodeId + "/" + objectId + "/config";
}

Publication DiscoveryConfigs::entity(const Entity& entity, bool namedWithType) const {
    const std::string id = uniqueId(entity);
    const std::string state = siteTopics.state(entity.source, entity.device, entity.type);
    Json config = {
        {"name", namedWithType ? entity.device + " " + entity.type : entity.device},
        {"unique_id", id},
        {"default_entity_id", entity.kind.component + "." + id},
        {"state_topic", state},
        {"json_attributes_topic", state + "/attributes"},
        {"availability", Json::array({availabilityOf(siteTopics.status()), availabilityOf(siteTopics.availability(entity.source))})},
        {"availability_mode", "all"},
        {"device",
         {{"identifiers", Json::array({reducedId("kelbrin_" + site + "_" + entity.source)})},
          {"name", entity.source},
          {"model", "xPL application"},
          {"via_device", nodeId}}},
        {"o", discoveryOrigin()},
    };
    if (entity.kind.component == "switch") config["command_topic"] = siteTopics.command(entity.source, entity.device);
    addKind(config, entity.kind);
    return {configTopic(entity.kind.component, id), publishedText(config), true};
}

Publication DiscoveryConfigs::bridge() const {
    const std::string id = nodeId + "_bridge";
    const Json config = {
        {"name", "Connection"},
        {"unique_id", id},
        {"default_entity_id", "binary_sensor." + id},
        {"state_topic", siteTopics.status()},
        {"payload_on", "online"},
        {"payload_off", "offline"},
        {"device_class", "connectivity"},
        {"entity_category", "diagnostic"},
        {"device",
         {{"identifiers", Json::array({nodeId})},
          {"name", "kelbrin-mqtt " + site},
          {"manufacturer", "Kelbrin"},
          {"model", "kelbrin-mqtt"},
          {"sw_version", KELBRIN_VERSION}}},
        {"o", discoveryOrigin()},
    };
    return {configTopic("binary_sensor", id), publishedText(config), true};
}
