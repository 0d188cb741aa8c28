/*
 * Sorts a gateway's security messages into remote events, sensor states and diagnostic flags. A
 * command on the remote list becomes an event and ends the work; any other message may yield a
 * sensor state and, independently of it, a tamper and a battery state. Nothing is published for an
 * entity that is not admitted.
 */
#include "tools/mqtt/homeAssistant/securityMapper.h"

#include <algorithm>

#include "xpl/text.h"

namespace {

bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The type is also the last part of the state topic, which lets one device carry its security,
// tamper and battery states side by side.
Entity binarySensor(const std::string& gateway, const std::string& device, const std::string& type, const char* deviceClass) {
    Entity entity{gateway, device, type, {"binary_sensor", deviceClass, "", ""}};
    entity.onOff = true;
    return entity;
}

}  // namespace

// One list both recognises a remote's command and announces its event types, so a command that
// take accepts is among the types it announces.
const std::vector<std::string>& securityRemoteCommands() {
    static const std::vector<std::string> commands{"arm-home", "arm-away", "disarm", "panic", "lights-on", "lights-off"};
    return commands;
}

// A sensor's class, from its model where the gateway names it; the entity keeps its first
// message's, so that a motion sensor's normal does not make it a contact.
const char* SecurityMapper::classOf(const std::string& command, const std::string& model) {
    // The order decides: a motion command wins over a model that names a door, and light or dark
    // wins over door and window. The model must come lowered, as the search is case-sensitive;
    // with no match the sensor is an opening.
    const char* deviceClass = "opening";
    if (command == "motion" || model.find("motion") != std::string::npos) deviceClass = "motion";
    else if (command == "light" || command == "dark") deviceClass = "light";
    else if (model.find("door") != std::string::npos) deviceClass = "door";
    else if (model.find("window") != std::string::npos) deviceClass = "window";
    return deviceClass;
}

std::vector<Publication> SecurityMapper::take(const xpl::xplMsg& message, const AdmitEntity& admit) {
    std::vector<Publication> publications;
    const std::string device = xpl::toLower(valueOf(message, "device"));
    if (message.getMsgType() == "xpl-cmnd" || device.empty()) return publications;
    const std::string gateway(message.getSource());
    const std::string command = xpl::toLower(valueOf(message, "command"));
    if (has(securityRemoteCommands(), command)) {
        Entity remote{gateway, device, "remote", {"event", "", "", ""}};
        remote.eventTypes = securityRemoteCommands();
        if (admit(remote)) publications.push_back({topics.state(gateway, device, "remote"), eventPayload(command), false});
        return publications;
    }
    // Alert, motion and light are ON, normal and dark OFF. Another command gives no sensor state,
    // but the flags below are still read.
    const bool on = command == "alert" || command == "motion" || command == "light";
    if (on || command == "normal" || command == "dark") {
        const char* deviceClass = classOf(command, xpl::toLower(valueOf(message, "type")));
        Entity sensor = binarySensor(gateway, device, "security", deviceClass);
        // Only motion expires by itself: a door left open must stay ON until its normal arrives.
        // The comparison goes through std::string because comparing the bare pointers would
        // compare addresses.
        if (std::string(deviceClass) == "motion") sensor.offDelaySeconds = motionSeconds;
        if (admit(sensor)) publications.push_back({topics.state(gateway, device, "security"), on ? "ON" : "OFF", true});
    }
    flag(message, "tamper", "tamper", gateway, device, admit, publications);
    flag(message, "low-battery", "battery", gateway, device, admit, publications);
    return publications;
}

// tamper= or low-battery=, true or false, as a diagnostic binary sensor of the device.
void SecurityMapper::flag(const xpl::xplMsg& message, const char* item, const char* deviceClass, const std::string& gateway,
                          const std::string& device, const AdmitEntity& admit, std::vector<Publication>& publications) const {
    const std::string value = xpl::toLower(valueOf(message, item));
    // A missing or unknown value says nothing about the device, so the last published state stands
    // instead of turning OFF.
    if (value != "true" && value != "false") return;
    // The class serves as the type too, so low-battery= ends up under battery, where ON means that
    // the battery is low.
    Entity entity = binarySensor(gateway, device, deviceClass, deviceClass);
    entity.diagnostic = true;
    if (admit(entity)) publications.push_back({topics.state(gateway, device, deviceClass), value == "true" ? "ON" : "OFF", true});
}
