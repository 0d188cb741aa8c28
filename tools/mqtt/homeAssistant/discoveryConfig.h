#pragma once
// The configs by which Home Assistant's MQTT discovery learns the entities of a site: one device
// per xPL application, joined to the bridge's own device, and an entity per device and type of
// its sensor.basic messages.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/mqtt/Publication.h"
#include "tools/mqtt/homeAssistant/homeAssistantTypes.h"
#include "tools/mqtt/settings.h"
#include "tools/mqtt/topic.h"

// What Home Assistant's discovery log names as the sender of every config.
nlohmann::ordered_json discoveryOrigin();
// A config or a state as published.
std::string publishedText(const nlohmann::ordered_json& config);

// The text with every byte outside [a-zA-Z0-9_-] made '_': what discovery takes as an id.
std::string reducedId(std::string_view text);

struct Entity {
    std::string source;
    std::string device;
    std::string type;
    EntityKind kind;
    // What the devices of the x10, ac, security and remote schemas add to a sensor's kind.
    std::string name{};                // empty: the device, or device and type
    bool onOff = false;                // ON and OFF rather than a control's high and low
    bool dimmable = false;             // a light with a brightness of 0 to 255
    std::string gateway{};             // where its commands go; empty: its source
    std::uint32_t offDelaySeconds = 0; // a binary sensor that turns off by itself; 0: never
    bool diagnostic = false;
    std::vector<std::string> eventTypes{};  // an event's
};

class DiscoveryConfigs {
public:
    explicit DiscoveryConfigs(const MqttSettings& settings);

    // kelbrin_<site>_<source>_<device>_<type>, reduced.
    std::string uniqueId(const Entity& entity) const;
    // The entity's config, named by its device alone or, when the application reports several
    // types for the device, by device and type.
    Publication entity(const Entity& entity, bool namedWithType) const;
    // The bridge's device and its connection, which the applications' devices are joined to.
    Publication bridge() const;
    const SiteTopics& topics() const { return siteTopics; }
    std::string configTopic(const std::string& component, const std::string& objectId) const;

private:
    void addCommands(nlohmann::ordered_json& config, const Entity& entity, const std::string& state) const;

    const std::string discoveryPrefix;
    const std::string site;
    const std::string nodeId;  // kelbrin_<site>, reduced
    const SiteTopics siteTopics;
};
