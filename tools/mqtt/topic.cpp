#include "tools/mqtt/topic.h"

namespace {

constexpr bool isKept(char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

// Lower-case digits give -1, since topicLevel writes capitals only.
constexpr int hexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

// The next level of a topic and the rest behind its slash.
std::string_view nextLevel(std::string_view& rest) {
    // Without a slash the whole rest is the level and the new rest is empty.
    const std::size_t slash = rest.find('/');
    const std::string_view level = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    return level;
}

}  // namespace

std::string topicLevel(std::string_view text) {
    if (text.empty()) return "%";
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string level;
    level.reserve(text.size());
    for (const char byte : text) {
        if (isKept(byte)) {
            level += byte;
        } else {
            // A char may be signed: without the cast a byte above 0x7F could give a negative
            // index. A space (0x20) becomes "%20", and byte 0xC3 becomes "%C3".
            const auto code = static_cast<unsigned char>(byte);
            level += '%';
            level += digits[code >> 4];
            level += digits[code & 0x0F];
        }
    }
    return level;
}

// Accepting only the exact written form gives each text a single topic: "%41" is refused because
// "A" is kept, and "%2f" because of its small letter. On false, text may hold the part decoded so
// far.
bool textOfTopicLevel(std::string_view level, std::string& text) {
    text.clear();
    if (level == "%") return true;
    for (std::size_t at = 0; at < level.size(); ++at) {
        if (isKept(level[at])) {
            text += level[at];
            continue;
        }
        // Two digits must follow the percent sign: in "%2" the index at + 2 equals the size, so
        // the level is refused.
        if (level[at] != '%' || at + 2 >= level.size()) return false;
        const int high = hexValue(level[at + 1]);
        const int low = hexValue(level[at + 2]);
        const char byte = static_cast<char>(high * 16 + low);
        // Only the form topicLevel writes: a byte it keeps is never encoded.
        if (high < 0 || low < 0 || isKept(byte)) return false;
        text += byte;
        at += 2;
    }
    // An empty level is refused, since the empty text is written "%".
    return !text.empty();
}

std::string messageTopic(const std::string& prefix, const std::string& site, const char* form,
                         const xpl::xplMsg& message) {
    // The dot is a kept byte, so class and type stay readable in one level, such as
    // "sensor.basic".
    const std::string schema = std::string(message.getSchemaClass()) + "." + std::string(message.getSchemaType());
    return prefix + "/" + topicLevel(site) + "/" + form + "/" + topicLevel(message.getMsgType()) + "/" +
           topicLevel(message.getSource()) + "/" + topicLevel(schema);
}

std::string sendTopic(const std::string& prefix, const std::string& site) {
    return prefix + "/" + topicLevel(site) + "/send";
}

std::string rawTopicFilter(const std::string& prefix) { return prefix + "/+/raw/#"; }

// With prefix "xpl", "xpl/den/raw/x" gives "den". The result is still encoded, so compare it with
// topicLevel of a site name. It points into topic and is valid only as long as that text.
std::string_view rawTopicSite(std::string_view topic, const std::string& prefix) {
    if (!topic.starts_with(prefix) || topic.size() <= prefix.size() || topic[prefix.size()] != '/') return {};
    const std::string_view rest = topic.substr(prefix.size() + 1);
    const std::size_t slash = rest.find('/');
    // The slash is part of the comparison, so a level that merely starts with "raw" does not
    // match.
    if (slash == std::string_view::npos || rest.substr(slash + 1, 4) != "raw/") return {};
    return rest.substr(0, slash);
}

SiteTopics::SiteTopics(const std::string& prefix, const std::string& site) : root(prefix + "/" + topicLevel(site) + "/") {}

std::string SiteTopics::status() const { return root + "status"; }

std::string SiteTopics::availability(std::string_view source) const {
    return root + "availability/" + topicLevel(source);
}

std::string SiteTopics::state(std::string_view source, std::string_view device, std::string_view type) const {
    return root + "state/" + topicLevel(source) + "/" + topicLevel(device) + "/" + topicLevel(type);
}

std::string SiteTopics::command(std::string_view source, std::string_view device, std::string_view type) const {
    return root + "command/" + topicLevel(source) + "/" + topicLevel(device) + "/" + topicLevel(type);
}

std::string SiteTopics::commandFilter() const { return root + "command/#"; }

std::string SiteTopics::availabilityFilter() const { return root + "availability/+"; }

std::string SiteTopics::interval(std::string_view source) const { return availability(source) + "/interval"; }

std::string SiteTopics::intervalFilter() const { return availabilityFilter() + "/interval"; }

bool SiteTopics::isUnderAvailability(std::string_view topic) const { return topic.starts_with(root + "availability/"); }

bool SiteTopics::readAvailability(std::string_view topic, std::string& source) const {
    if (!isUnderAvailability(topic)) return false;
    const std::string_view level = topic.substr(root.size() + 13);
    return level.find('/') == std::string_view::npos && textOfTopicLevel(level, source);
}

bool SiteTopics::readInterval(std::string_view topic, std::string& source) const {
    constexpr std::string_view suffix = "/interval";
    return topic.ends_with(suffix) && readAvailability(topic.substr(0, topic.size() - suffix.size()), source);
}

bool SiteTopics::readCommand(std::string_view topic, std::string& source, std::string& device) const {
    std::string type;
    bool brightness = false;
    return readCommand(topic, source, device, type, brightness) && type == "output" && !brightness;
}

bool SiteTopics::readCommand(std::string_view topic, std::string& source, std::string& device, std::string& type,
                             bool& brightness) const {
    // No level is empty: the empty text is "%".
    if (!topic.starts_with(root + "command/") || topic.ends_with('/')) return false;
    std::string_view rest = topic.substr(root.size() + 8);
    const std::string_view sourceLevel = nextLevel(rest);
    const std::string_view deviceLevel = nextLevel(rest);
    const std::string_view typeLevel = nextLevel(rest);
    brightness = rest == "brightness";
    return (rest.empty() || brightness) && textOfTopicLevel(sourceLevel, source) && textOfTopicLevel(deviceLevel, device) &&
           textOfTopicLevel(typeLevel, type);
}
