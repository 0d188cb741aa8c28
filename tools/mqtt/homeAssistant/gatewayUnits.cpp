/*
 * Keeps the on state and level of light units by gateway and device, and reads and writes the
 * texts that go with them. A mapper gets a unit by reference, changes it in place and passes it to
 * publish(), which stores nothing itself. Levels stay in the unit's own steps and are converted to
 * or from 0-255 only where Home Assistant is concerned.
 */
#include "tools/mqtt/homeAssistant/gatewayUnits.h"

#include <nlohmann/json.hpp>

#include "host/numberArgument.h"
#include "xpl/text.h"

std::string valueOf(const xpl::xplMsg& message, std::string_view name) {
    const xpl::xplMsgItem* item = message.findItem(name);
    std::string value;
    // A missing item gives an empty text, just as an empty value does.
    for (std::uint32_t at = 0; item && at < item->getValueCount(); ++at) {
        if (at > 0) value += ',';
        value += item->getValue(at);
    }
    return value;
}

std::vector<std::string> listOf(std::string_view text) {
    std::vector<std::string> items;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        std::string item = xpl::toLower(xpl::trim(std::string(text.substr(0, comma))));
        if (!item.empty()) items.push_back(std::move(item));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return items;
}

std::string gatewayOf(const xpl::xplMsg& message) {
    if (message.getMsgType() != "xpl-cmnd") return std::string(message.getSource());
    const std::string target(message.getTarget());
    // Empty tells the caller that no single gateway is meant; AcMapper::take() then drops the
    // message.
    return target == "*" ? "" : xpl::toLower(target);
}

Entity unitEntity(const std::string& gateway, const std::string& device, const char* type) {
    Entity entity{gateway, device, type, {"light", "", "", ""}};
    entity.onOff = true;
    entity.dimmable = true;
    return entity;
}

void GatewayUnits::forEach(const std::string& gateway, std::string_view prefix,
                           const std::function<void(const std::string&, LightUnit&)>& each) {
    // The map is sorted by gateway, then device, so the devices with the prefix lie next to each
    // other and the first one without it ends the walk.
    for (auto at = units.lower_bound({gateway, std::string(prefix)}); at != units.end() && at->first.first == gateway; ++at) {
        if (!at->first.second.starts_with(prefix)) break;
        each(at->first.second, at->second);
    }
}

void GatewayUnits::publish(const Entity& entity, const LightUnit& unit, std::vector<Publication>& publications) const {
    const std::string state = topics.state(entity.source, entity.device, entity.type);
    publications.push_back({state, unit.on ? "ON" : "OFF", true});
    if (entity.kind.component == "light" && entity.dimmable && unit.on) {
        publications.push_back({state + "/brightness", std::to_string(brightnessOf(unit.level)), true});
    }
}

// Rounds to the nearest step: with top 15, level 8 gives (2040 + 7) / 15 = 136, and levelOf(136)
// gives (2040 + 127) / 255 = 8 again.
int GatewayUnits::brightnessOf(int level) const { return (level * 255 + top / 2) / top; }

int GatewayUnits::levelOf(int brightness) const { return (brightness * top + 127) / 255; }

bool readLightCommand(const LightCommand& command, bool& on, int& brightness, std::string& fault) {
    if (command.brightness) {
        std::uint32_t number = 0;
        if (!readNumberArgument(command.payload, 0, 255, number)) {
            fault = "the brightness must be 0 to 255";
            return false;
        }
        brightness = static_cast<int>(number);
        on = brightness > 0;
        return true;
    }
    if (command.payload != "ON" && command.payload != "OFF") {
        fault = "the payload must be ON or OFF";
        return false;
    }
    on = command.payload == "ON";
    // -1 tells the caller that no brightness was asked for, unlike 0, which means off.
    brightness = -1;
    return true;
}

std::string eventPayload(const std::string& eventType) {
    return publishedText(nlohmann::ordered_json{{"event_type", eventType}});
}
