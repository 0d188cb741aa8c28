/*
 * Turns an entity into the topic and JSON config by which Home Assistant's discovery adds it.
 * entity() lays down the keys that its entities share, then addCommands() and addKind() add those
 * that depend on the component, and publishedText() makes the message text. Each application's
 * device points by nodeId at the device that bridge() describes. Nothing here changes after
 * construction, so the same entity gives the same config again.
 */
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


void addKind(Json& config, const Entity& entity) {
    const EntityKind& kind = entity.kind;
    // These must match the published states letter for letter: GatewayUnits::publish() writes ON
    // and OFF, while statesOf() lower-cases an input's or output's reading, such as HIGH to high.
    const char* on = entity.onOff ? "ON" : "high";
    const char* off = entity.onOff ? "OFF" : "low";
    if (kind.component == "binary_sensor" || kind.component == "switch" || kind.component == "light") {
        config["payload_on"] = on;
        config["payload_off"] = off;
    }
    if (kind.component == "switch") {
        config["state_on"] = on;
        config["state_off"] = off;
    }
    // From here on an unset value leaves its key out, so that Home Assistant applies its own
    // default.
    if (entity.offDelaySeconds > 0) config["off_delay"] = entity.offDelaySeconds;
    if (entity.diagnostic) config["entity_category"] = "diagnostic";
    if (kind.component == "event") config["event_types"] = entity.eventTypes;
    if (!kind.deviceClass.empty()) config["device_class"] = kind.deviceClass;
    if (!kind.unit.empty()) config["unit_of_measurement"] = kind.unit;
    if (!kind.stateClass.empty()) config["state_class"] = kind.stateClass;
}

}  // namespace

std::string reducedId(std::string_view text) {
    std::string id(text);
    for (char& byte : id) {
        // The length stays the same: lamp.1 becomes lamp_1, and a two-byte UTF-8 character becomes
        // two underscores.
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
    // With site home, source acme-rf.attic, device 0x12-5 and type ac this is
    // kelbrin_home_acme-rf_attic_0x12-5_ac. Changing the pattern makes Home Assistant take each
    // entity for a new one.
    return reducedId("kelbrin_" + site + "_" + entity.source + "_" + entity.device + "_" + entity.type);
}

std::string DiscoveryConfigs::configTopic(const std::string& component, const std::string& objectId) const {
    // An id from reducedId() holds no slash, plus or hash, so it stays a single topic level.
    return discoveryPrefix + "/" + component + "/" + nodeId + "/" + objectId + "/config";
}

// A switch's, and a light's with its brightness, which Home Assistant sends alone to turn a dimmer
// on: the bridge turns it into the unit's own level command.
void DiscoveryConfigs::addCommands(Json& config, const Entity& entity, const std::string& state) const {
    const std::string& component = entity.kind.component;
    if (component != "switch" && component != "light") return;
    const std::string command = siteTopics.command(entity.source, entity.device, entity.type);
    config["command_topic"] = command;
    // A light without brightness keeps the plain command topic alone and is sent ON and OFF.
    if (component != "light" || !entity.dimmable) return;
    config["brightness_command_topic"] = command + "/brightness";
    // GatewayUnits::publish() writes the brightness under this same suffix.
    config["brightness_state_topic"] = state + "/brightness";
    config["brightness_scale"] = 255;
    config["on_command_type"] = "brightness";
}

Publication DiscoveryConfigs::entity(const Entity& entity, bool namedWithType) const {
    const std::string id = uniqueId(entity);
    const std::string state = siteTopics.state(entity.source, entity.device, entity.type);
    // Availability lists the bridge and the source with mode all, so the entity is available only
    // while both say online. Entities of one source carry the same device identifier, by which
    // Home Assistant groups them under one device.
    Json config = {
        {"name", !entity.name.empty() ? entity.name : namedWithType ? entity.device + " " + entity.type : entity.device},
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
    addCommands(config, entity, state);
    addKind(config, entity);
    return {configTopic(entity.kind.component, id), publishedText(config), true};
}

Publication DiscoveryConfigs::bridge() const {
    const std::string id = nodeId + "_bridge";
    // Has no availability: the state topic is already the status topic, and an entry for it would
    // make the entity unavailable just when it has a disconnection to show.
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
