#include "tools/mqtt/settings.h"

#include "host/numberArgument.h"
#include "xpl/text.h"

namespace {

constexpr std::uint32_t maxQueueLimit = 1'000'000;

// A prefix is one or more topic levels, none of them a wildcard or empty.
bool isPrefix(const std::string& text) {
    // "xpl/home" passes, while "/xpl", "xpl/" and "xpl//home" each hold an empty level.
    if (text.empty() || text.front() == '/' || text.back() == '/' || text.find("//") != std::string::npos) return false;
    // The length 3 is needed: without it the string would end before the NUL, and a NUL in the
    // text would pass.
    return text.find_first_of(std::string("+#\0", 3)) == std::string::npos;
}

// A key whose value is stored as it stands, with a pointer to the member that takes it. A new
// plain text setting needs only a row in the table below.
struct TextKey {
    const char* name;
    std::string MqttSettings::*field;
    bool mayBeEmpty;
};
const TextKey textKeys[] = {
    {"host", &MqttSettings::host, false},          {"client_id", &MqttSettings::clientId, false},
    {"site", &MqttSettings::site, false},          {"username", &MqttSettings::username, true},
    {"ca_file", &MqttSettings::caFile, true},      {"cert_file", &MqttSettings::certFile, true},
    {"key_file", &MqttSettings::keyFile, true},
};

// Lets a check set the reason and return false in one statement.
bool refuse(std::string& reason, const std::string& text) {
    reason = text;
    return false;
}

// The last stop for a key: one that is not in the table is unknown.
bool readTextSetting(const std::string& key, const std::string& value, MqttSettings& settings, std::string& reason) {
    for (const TextKey& textKey : textKeys) {
        if (key != textKey.name) continue;
        if (value.empty() && !textKey.mayBeEmpty) return refuse(reason, key + " must not be empty");
        settings.*textKey.field = value;
        return true;
    }
    return refuse(reason, "unknown key \"" + key + "\"");
}

// The longest off delay: a day.
constexpr std::uint32_t longestOffDelay = 86'400;

bool isUniqueId(const std::string& text) {
    return !text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") == std::string::npos;
}

// entity.<unique id>.<setting>: the id holds no dot.
bool readEntitySetting(const std::string& key, const std::string& value, MqttSettings& settings, std::string& reason) {
    const std::size_t dot = key.find('.', 7);
    const std::string id = key.substr(7, dot == std::string::npos ? std::string::npos : dot - 7);
    const std::string setting = dot == std::string::npos ? "" : key.substr(dot + 1);
    if (!isUniqueId(id)) return refuse(reason, "entity.<unique id>.<setting> expected, the id of a-z, A-Z, 0-9, _ and -");
    EntitySettings& entity = settings.entities[id];
    std::uint32_t seconds = 0;
    if (setting == "name") {
        if (value.empty()) return refuse(reason, key + " must not be empty");
        entity.name = value;
    } else if (setting == "component") {
        if (value != "light" && value != "switch") return refuse(reason, key + " must be light or switch");
        entity.component = value;
    } else if (setting == "gateway") {
        if (value.empty()) return refuse(reason, key + " must not be empty");
        entity.gateway = xpl::toLower(value);
    } else if (setting == "off_delay") {
        if (!readNumberArgument(value, 0, longestOffDelay, seconds)) {
            return refuse(reason, key + " must be 0 to " + std::to_string(longestOffDelay) + " seconds");
        }
        entity.offDelaySeconds = seconds;
    } else if (setting == "device_class") {
        entity.deviceClass = value;
    } else if (setting == "unit") {
        entity.unit = value;
    } else if (setting == "state_class") {
        entity.stateClass = value;
    } else if (setting == "hidden") {
        if (value != "yes" && value != "no") return refuse(reason, key + " must be yes or no");
        entity.hidden = value == "yes";
    } else {
        return refuse(reason, "unknown entity setting \"" + setting + "\": name, component, gateway, off_delay, device_class, unit, state_class or hidden");
    }
    return true;
}

// The value of one key; false with the reason when the key is unknown or its value is no good.
bool readSetting(const std::string& key, const std::string& value, MqttSettings& settings, std::string& reason) {
    std::uint32_t number = 0;
    if (key == "port") {
        if (!readNumberArgument(value, 1, 65535, number)) return refuse(reason, "port must be 1 to 65535");
        settings.port = static_cast<std::uint16_t>(number);
    } else if (key == "queue_limit") {
        if (!readNumberArgument(value, 1, maxQueueLimit, number)) {
            return refuse(reason, "queue_limit must be 1 to " + std::to_string(maxQueueLimit));
        }
        settings.queueLimit = number;
    } else if (key == "prefix") {
        if (!isPrefix(value)) return refuse(reason, "prefix must be topic levels without '+', '#' or empty levels");
        settings.prefix = value;
    } else if (key == "discovery_prefix") {
        if (!isPrefix(value)) {
            return refuse(reason, "discovery_prefix must be topic levels without '+', '#' or empty levels");
        }
        settings.discoveryPrefix = value;
    } else if (key == "birth_topic") {
        if (!isPrefix(value)) return refuse(reason, "birth_topic must be topic levels without '+', '#' or empty levels");
        settings.birthTopic = value;
    } else if (key == "homeassistant") {
        if (value != "yes" && value != "no") return refuse(reason, "homeassistant must be yes or no");
        settings.homeAssistant = value == "yes";
    } else if (key == "password") {
        settings.password = value;
    } else if (key.starts_with("entity.")) {
        return readEntitySetting(key, value, settings, reason);
    } else {
        return readTextSetting(key, value, settings, reason);
    }
    return true;
}

}  // namespace

bool readMqttSettings(std::istream& lines, const std::string& fileName, const std::string& hostName,
                      MqttSettings& settings, std::string& error) {
    std::string line;
    // Blank and comment lines count too, so the number matches what an editor shows. When a key
    // comes twice, the later line wins. A stream that cannot be read gives no lines and leaves the
    // defaults.
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string content = xpl::trim(line);
        if (content.empty() || content.front() == '#') continue;
        // This reason stands when the line cannot be split; readSetting replaces it when it
        // refuses the key or value.
        std::string key, value, reason = "\"key = value\" expected";
        if (!xpl::splitAt(content, '=', key, value) ||
            !readSetting(xpl::trim(key), xpl::trim(value), settings, reason)) {
            error = fileName + ":" + std::to_string(number) + ": " + reason;
            return false;
        }
    }
    // The site must be settled before the client id, which is built from it: host "den" gives site
    // "den" and client id "kelbrin-mqtt-den".
    if (settings.site.empty()) settings.site = hostName.empty() ? "default" : hostName;
    if (settings.clientId.empty()) settings.clientId = "kelbrin-mqtt-" + settings.site;
    return true;
}
