/*
 * Keeps a record of each X10 unit's level and on state in step with what gateways report and what
 * Home Assistant asks. Both paths apply a command to the record through changeUnit and then
 * publish the result. The record must follow every message sent, because the next brightness step
 * is reckoned from it.
 */
#include "tools/mqtt/homeAssistant/x10Mapper.h"

#include <algorithm>
#include <cstdlib>

#include "xpl/text.h"

namespace {

// Held to 0 to 100, so a level of 130 counts as 100 and a negative one as no step.
int stepOf(const xpl::xplMsg& message) {
    const int step = xpl::readNumber(valueOf(message, "level"));
    return step < 0 ? 0 : step > 100 ? 100 : step;
}

bool changesOneUnit(const std::string& command) {
    return command == "on" || command == "off" || command == "dim" || command == "bright";
}

// The level is left out for a step of 0, which is what on and off pass. The protocol is the one
// last heard for this unit.
xpl::MessageParts x10Command(const Entity& entity, const LightUnit& unit, const std::string& command, int step) {
    xpl::MessageParts parts{"xpl-cmnd", "", commandTarget(entity), "x10.basic", {{"command", command}, {"device", entity.device}}};
    if (step > 0) parts.body.push_back({"level", std::to_string(step)});
    if (!unit.protocol.empty()) parts.body.push_back({"protocol", unit.protocol});
    return parts;
}

}  // namespace

bool isX10Unit(const std::string& device) {
    if (device.size() < 2 || device.size() > 3 || device[0] < 'a' || device[0] > 'p') return false;
    const int number = xpl::readNumber(device.substr(1));
    // Writing the number back refuses other spellings of the same unit: a01 reads as 1 but is not
    // "1", so a1 has just one name.
    return number >= 1 && number <= 16 && std::to_string(number) == device.substr(1);
}

// An unit that is off comes on at its full level when it is dimmed or brightened, as X10 lamp
// modules do.
void X10Mapper::changeUnit(const std::string& command, int step, LightUnit& unit) const {
    // Taken before the on state changes: dimming by 30 brings an unlit unit to 70, while one lit
    // at 40 and dimmed by 50 stops at 0 and counts as off.
    const int from = unit.on ? unit.level : 100;
    if (command == "on") unit.level = unit.on ? unit.level : 100;
    if (command == "dim") unit.level = std::max(0, from - step);
    if (command == "bright") unit.level = std::min(100, from + step);
    unit.on = command != "off" && unit.level > 0;
}

std::vector<Publication> X10Mapper::take(const xpl::xplMsg& message, const AdmitEntity& admit) {
    const std::string gateway = gatewayOf(message);
    const std::string command = xpl::toLower(valueOf(message, "command"));
    std::vector<Publication> publications;
    if (gateway.empty()) return publications;
    const std::string protocol = xpl::toLower(valueOf(message, "protocol"));
    if (changesOneUnit(command)) {
        for (const std::string& device : listOf(valueOf(message, "device"))) {
            if (!isX10Unit(device)) continue;
            // Admission comes before the record is touched, so a refused unit's message changes no
            // state.
            const Entity* entity = admit(unitEntity(gateway, device, "x10"));
            if (!entity) continue;
            LightUnit& unit = units.unit(gateway, device);
            if (!protocol.empty()) unit.protocol = protocol;
            changeUnit(command, stepOf(message), unit);
            units.publish(*entity, unit, publications);
        }
        return publications;
    }
    if (command != "all_units_off" && command != "all_lights_on" && command != "all_lights_off") return publications;
    std::vector<std::string> houses = listOf(valueOf(message, "house"));
    // A unit named in a house-wide command stands for its whole house, a1 for a. A house listed
    // twice is harmless: the second round sets the same states again.
    for (const std::string& device : listOf(valueOf(message, "device"))) houses.push_back(device.substr(0, 1));
    for (const std::string& house : houses) {
        units.forEach(gateway, house.substr(0, 1), [&](const std::string& device, LightUnit& unit) {
            const Entity* entity = admit(unitEntity(gateway, device, "x10"));
            // The two lights commands pass over units shown as switches; all_units_off reaches
            // both kinds. The return skips this unit only.
            if (!entity || (command != "all_units_off" && entity->kind.component != "light")) return;
            changeUnit(command == "all_lights_on" ? "on" : "off", 0, unit);
            units.publish(*entity, unit, publications);
        });
    }
    return publications;
}

bool X10Mapper::command(const Entity& entity, const LightCommand& asked, std::vector<xpl::MessageParts>& messages,
                        std::vector<Publication>& states, std::string& fault) {
    bool on = false;
    // Stays negative when no brightness is asked for, which makes the command a plain on or off.
    int brightness = -1;
    if (!readLightCommand(asked, on, brightness, fault)) return false;
    LightUnit& unit = units.unit(entity.source, entity.device);
    if (brightness < 0 || !on) {
        messages.push_back(x10Command(entity, unit, on ? "on" : "off", 0));
        changeUnit(on ? "on" : "off", 0, unit);
    } else {
        // Never 0 for a brightness above 0: that would turn the lamp off.
        const int target = std::max(1, units.levelOf(brightness));
        // An unlit lamp is turned on first and then counts as 100, so a target of 40 sends on and
        // dim 60; a lamp already lit at 70 gets only dim 30.
        if (!unit.on) {
            messages.push_back(x10Command(entity, unit, "on", 0));
            changeUnit("on", 0, unit);
        }
        const int step = target - unit.level;
        if (step != 0) messages.push_back(x10Command(entity, unit, step > 0 ? "bright" : "dim", std::abs(step)));
        // Brings the record exactly to the target. A step of 0 passes as a dim by nothing, so no
        // message is sent but the state is still published.
        changeUnit(step > 0 ? "bright" : "dim", std::abs(step), unit);
    }
    units.publish(entity, unit, states);
    return true;
}
