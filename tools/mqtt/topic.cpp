#include "tools/mqtt/topic.h"

namespace {

constexpr bool isKept(char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '.' || byte == '_' || byte == '~';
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
            const auto code = static_cast<unsigned char>(byte);
            level += '%';
            level += digits[code >> 4];
            level += digits[code & 0x0F];
        }
    }
    return level;
}

std::string messageTopic(const std::string& prefix, const std::string& site, const char* form,
                         const xpl::xplMsg& message) {
    const std::string schema = std::string(message.getSchemaClass()) + "." + std::string(message.getSchemaType());
    return prefix + "/" + topicLevel(site) + "/" + form + "/" + topicLevel(message.getMsgType()) + "/" +
           topicLevel(message.getSource()) + "/" + topicLevel(schema);
}

std::string sendTopic(const std::string& prefix, const std::string& site) {
    return prefix + "/" + topicLevel(site) + "/send";
}

std::string rawTopicFilter(const std::string& prefix) { return prefix + "/+/raw/#"; }

std::string_view rawTopicSite(std::string_view topic, const std::string& prefix) {
    if (!topic.starts_with(prefix) || topic.size() <= prefix.size() || topic[prefix.size()] != '/') return {};
    const std::string_view rest = topic.substr(prefix.size() + 1);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || rest.substr(slash + 1, 4) != "raw/") return {};
    return rest.substr(0, slash);
}
