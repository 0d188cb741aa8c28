/*
 * Translates between ac.basic messages and Home Assistant's light states, in both directions.
 * take() follows messages seen on the network, commands from others as well as reports, and
 * command() turns a request from Home Assistant into an xPL message. Both run the same change() on
 * the unit remembered in units and publish the result, so the shown state follows a command at
 * once, without waiting for the gateway.
 */
#include "tools/mqtt/homeAssistant/acMapper.h"

#include <algorithm>

#include "xpl/text.h"

namespace {

// The longest address that the bridge follows: HomeEasy's are 26 bits, written in hexadecimal.
constexpr std::size_t longestAddress = 16;

bool isAddress(const std::string& address) {
    if (address.empty() || address.size() > longestAddress) return false;
    for (const char c : address) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == 'x')) return false;
    }
    return true;
}

// The device name of an address's unit: 0x0123abc-5.
std::string deviceOf(const std::string& address, int unit) { return address + "-" + std::to_string(unit); }

bool readUnit(const std::string& text, int& unit) {
    unit = xpl::readNumber(text);
    // Only the plain form passes: 05 fails, since no number is written back that way.
    return unit >= 0 && unit <= 15 && std::to_string(unit) == text;
}

void change(const std::string& command, int level, LightUnit& unit, int top) {
    // After preset 8, on keeps level 8; off clears the on flag but leaves the level, and the next
    // on then goes to top, not back to 8. A preset of 0 counts as off.
    if (command == "on") unit.level = unit.on && unit.level > 0 ? unit.level : top;
    if (command == "preset") unit.level = level;
    unit.on = command != "off" && unit.level > 0;
}

// The address and unit of a device name made by deviceOf.
void splitDevice(const std::string& device, std::string& address, std::string& unit) {
    const std::size_t hyphen = device.rfind('-');
    address = device.substr(0, hyphen);
    unit = device.substr(hyphen + 1);
}

}  // namespace

std::vector<Publication> AcMapper::take(const xpl::xplMsg& message, const AdmitEntity& admit) {
    const std::string gateway = gatewayOf(message);
    const std::string address = xpl::toLower(valueOf(message, "address"));
    const std::string unitText = xpl::toLower(valueOf(message, "unit"));
    const std::string command = xpl::toLower(valueOf(message, "command"));
    std::vector<Publication> publications;
    if (gateway.empty() || !isAddress(address) || (command != "on" && command != "off" && command != "preset")) return publications;
    int level = xpl::readNumber(valueOf(message, "level"));
    level = level < 0 ? 0 : level > 15 ? 15 : level;
    const auto apply = [&](const std::string& device, LightUnit& unit) {
        if (const Entity* entity = admit(unitEntity(gateway, device, "ac"))) {
            change(command, level, unit, units.topLevel());
            units.publish(*entity, unit, publications);
        }
    };
    int unit = 0;
    if (unitText == "group") {
        // The hyphen keeps 0x12 from matching 0x123-1. Only units already remembered are reached:
        // a group message creates none.
        units.forEach(gateway, address + "-", apply);
    } else if (readUnit(unitText, unit)) {
        const std::string device = deviceOf(address, unit);
        // Admitted before units.unit(), which creates what it does not find, so a refused unit
        // leaves no entry behind.
        if (admit(unitEntity(gateway, device, "ac"))) apply(device, units.unit(gateway, device));
    }
    return publications;
}

bool AcMapper::command(const Entity& entity, const LightCommand& asked, std::vector<xpl::MessageParts>& messages,
                       std::vector<Publication>& states, std::string& fault) {
    bool on = false;
    int brightness = -1;
    if (!readLightCommand(asked, on, brightness, fault)) return false;
    std::string address, unitText;
    splitDevice(entity.device, address, unitText);
    LightUnit& unit = units.unit(entity.source, entity.device);
    xpl::MessageParts parts{"xpl-cmnd", "", commandTarget(entity), "ac.basic", {{"address", address}, {"unit", unitText}}};
    if (brightness > 0) {
        // Brightness 1 to 8 rounds to level 0, which change() would take as off: 8 * 15 + 127 =
        // 247, and 247 / 255 is 0. Such a request gets level 1 instead.
        const int level = std::max(1, units.levelOf(brightness));
        parts.body.push_back({"command", "preset"});
        parts.body.push_back({"level", std::to_string(level)});
        change("preset", level, unit, units.topLevel());
    } else {
        parts.body.push_back({"command", on ? "on" : "off"});
        change(on ? "on" : "off", 0, unit, units.topLevel());
    }
    messages.push_back(std::move(parts));
    units.publish(entity, unit, states);
    return true;
}
