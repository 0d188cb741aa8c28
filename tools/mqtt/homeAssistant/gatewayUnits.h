#pragma once
// The light and switch units behind a powerline or radio gateway, as X10 and AC address them: on or
// off and their level in the unit's own steps, as the gateway last reported or was last told.
// Home Assistant's dimmers go from 0 to 255.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/mqtt/Publication.h"
#include "tools/mqtt/homeAssistant/discoveryConfig.h"
#include "xpl/compose.h"
#include "xpl/xplMsg.h"

// Announces the entity, with the user's settings, when it is new and within the limit: the entity
// as announced, or null when it is hidden or past the limit.
using AdmitEntity = std::function<const Entity*(Entity)>;

// An item's whole value: the reader cuts a long value into pieces at its commas.
std::string valueOf(const xpl::xplMsg& message, std::string_view name);
// The comma list's items, trimmed and lowered, the empty ones left out.
std::vector<std::string> listOf(std::string_view text);
// The gateway that a message concerns: a report's sender, or the target a command names; empty
// for a command to everyone.
std::string gatewayOf(const xpl::xplMsg& message);

// A unit of the gateway as a dimmable light, until its settings say otherwise.
Entity unitEntity(const std::string& gateway, const std::string& device, const char* type);
// Where a unit's commands go: the gateway its settings name, else the one that reported it.
inline const std::string& commandTarget(const Entity& unit) { return unit.gateway.empty() ? unit.source : unit.gateway; }

struct LightUnit {
    bool on = false;
    int level = 0;  // 0 to the unit's top
    std::string protocol;  // X10's radio protocols
};

// One command for Home Assistant's light or switch: its topic's aspect and its payload.
struct LightCommand {
    bool brightness = false;
    std::string payload;
};

class GatewayUnits {
public:
    GatewayUnits(const SiteTopics& siteTopics, int topLevel) : topics(siteTopics), top(topLevel) {}

    LightUnit& unit(const std::string& gateway, const std::string& device) { return units[{gateway, device}]; }
    // Every unit of the gateway whose device starts with the text.
    void forEach(const std::string& gateway, std::string_view prefix, const std::function<void(const std::string&, LightUnit&)>& each);
    // The unit's state and, for a dimmer that is on, its brightness.
    void publish(const Entity& entity, const LightUnit& unit, std::vector<Publication>& publications) const;
    int brightnessOf(int level) const;
    int levelOf(int brightness) const;
    int topLevel() const { return top; }

private:
    const SiteTopics& topics;
    const int top;
    std::map<std::pair<std::string, std::string>, LightUnit> units;
};

// Home Assistant's ON or OFF, or its brightness 0 to 255; false with the fault.
bool readLightCommand(const LightCommand& command, bool& on, int& brightness, std::string& fault);

// An event entity's state: the event, once, never retained.
std::string eventPayload(const std::string& eventType);
