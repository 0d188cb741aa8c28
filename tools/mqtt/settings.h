#pragma once
// kelbrin-mqtt's settings file: one "key = value" a line, "#" lines are comments.

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <string>

// What the user says of one Home Assistant entity, named by its unique id:
//   entity.<unique id>.<setting> = value
struct EntitySettings {
    std::optional<std::string> name;
    std::optional<std::string> component;  // light or switch, for an X10 or AC unit
    std::optional<std::string> gateway;    // the application that an X10 or AC unit's commands go to
    std::optional<std::uint32_t> offDelaySeconds;
    std::optional<std::string> deviceClass;  // empty: none
    std::optional<std::string> unit;
    std::optional<std::string> stateClass;
    bool hidden = false;
};

struct MqttSettings {
    std::string host = "localhost";
    std::uint16_t port = 1883;
    std::string clientId;  // empty: kelbrin-mqtt-<site>
    std::string site;      // empty: the host name
    std::string prefix = "xpl";
    std::string username;
    std::optional<std::string> password;
    std::string caFile;  // TLS is on when it is set
    std::string certFile;
    std::string keyFile;
    std::uint32_t queueLimit = 1000;
    // Home Assistant's MQTT discovery: entities, their states and availability.
    bool homeAssistant = false;
    std::string discoveryPrefix = "homeassistant";
    // Where Home Assistant says "online" each time it starts: its own, whatever the prefix.
    std::string birthTopic = "homeassistant/status";
    // By unique id.
    std::map<std::string, EntitySettings> entities;

    // The broker as host:port, for messages.
    std::string broker() const { return host + ":" + std::to_string(port); }
};

// Reads the lines of a file named fileName into settings; false with one line naming the file and
// the line in error. The site and client id that are not given get their defaults from hostName.
bool readMqttSettings(std::istream& lines, const std::string& fileName, const std::string& hostName,
                      MqttSettings& settings, std::string& error);
