/*
 * Turns key presses and X10 commands into one-time event publications. Both takers reduce a
 * message to a device name and a key and pass them to press, which has the entity admitted with
 * that key before it publishes anything.
 */
#include "tools/mqtt/homeAssistant/remoteMapper.h"

#include <algorithm>

#include "xpl/text.h"

// Keys pressed together are one event: ctrl+a.
std::vector<Publication> RemoteMapper::takeKeys(const xpl::xplMsg& message, const AdmitEntity& admit) const {
    std::vector<Publication> publications;
    if (message.getMsgType() == "xpl-cmnd") return publications;
    const std::vector<std::string> keys = listOf(valueOf(message, "keys"));
    if (keys.empty()) return publications;
    std::string key;
    for (const std::string& each : keys) key += (key.empty() ? "" : "+") + each;
    std::string device = xpl::toLower(valueOf(message, "device"));
    const std::string zone = xpl::toLower(valueOf(message, "zone"));
    if (device.empty()) device = "remote";
    // The zone becomes part of the name, so each zone is an entity of its own: no device and zone
    // Den give remote-den.
    if (!zone.empty()) device += "-" + zone;
    press(std::string(message.getSource()), device, key, admit, publications);
    return publications;
}

// Units and houses are treated alike, one press for each name: a1 and a2 with on give a1-on and
// a2-on, and house b with all_units_off gives b-all_units_off.
std::vector<Publication> RemoteMapper::takeX10(const xpl::xplMsg& message, const AdmitEntity& admit) const {
    std::vector<Publication> publications;
    const std::string command = xpl::toLower(valueOf(message, "command"));
    if (command.empty()) return publications;
    std::vector<std::string> names = listOf(valueOf(message, "device"));
    for (const std::string& house : listOf(valueOf(message, "house"))) names.push_back(house);
    for (const std::string& name : names) press(std::string(message.getSource()), "x10", name + "-" + command, admit, publications);
    return publications;
}

// A key new to the remote is one more event type, announced before its press.
void RemoteMapper::press(const std::string& source, const std::string& device, const std::string& key,
                         const AdmitEntity& admit, std::vector<Publication>& publications) const {
    Entity remote{source, device, "remote", {"event", "", "", ""}};
    remote.eventTypes = {key};
    const Entity* shown = admit(remote);
    // The entity comes back as it stands after admission and may lack the new key; Home Assistant
    // does not accept an event whose type was not announced.
    if (!shown || std::find(shown->eventTypes.begin(), shown->eventTypes.end(), key) == shown->eventTypes.end()) return;
    publications.push_back({topics.state(source, device, "remote"), eventPayload(key), false});
}
