#include "xpl/fieldRules.h"

#include <algorithm>

#include "host/numberArgument.h"
#include "xpl/text.h"
#include "xpl/xplMsg.h"

namespace xpl {

namespace {

constexpr bool isNamePart(char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-';
}

bool isPart(std::string_view part, std::size_t maxLength) {
    return !part.empty() && part.size() <= maxLength && std::all_of(part.begin(), part.end(), isNamePart);
}

constexpr bool isControl(char byte) {
    return static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F;
}

// The hub keeps a client for twice the minutes its heartbeat announces: a negative interval would
// keep it for ever, and one past what the hub's table holds would not show as it counts.
const char* intervalFault(std::string_view value) {
    std::uint32_t minutes = 0;
    if (readNumberArgument(value, 0, maxHeartbeatInterval, minutes)) return nullptr;
    return "must be a whole number of minutes from 0 to 65535";
}

bool isHeartbeatSchema(std::string_view schema) {
    const std::string_view schemaClass = schema.substr(0, schema.find('.'));
    return schemaClass == "hbeat" || schemaClass == "config";
}

}  // namespace

const char* msgTypeFault(std::string_view type) {
    if (type == "xpl-cmnd" || type == "xpl-stat" || type == "xpl-trig") return nullptr;
    return "must be xpl-cmnd, xpl-stat or xpl-trig";
}

// The vendor ends at the first hyphen and the device at the first full stop after it, as the
// reader splits them.
const char* sourceFault(std::string_view source) {
    const std::size_t hyphen = source.find('-');
    const std::size_t stop = source.find('.', hyphen == std::string_view::npos ? 0 : hyphen);
    if (hyphen != std::string_view::npos && stop != std::string_view::npos &&
        isPart(source.substr(0, hyphen), maxVendorLength) &&
        isPart(source.substr(hyphen + 1, stop - hyphen - 1), maxDeviceLength) &&
        isPart(source.substr(stop + 1), maxInstanceLength)) {
        return nullptr;
    }
    return "must be vendor-device.instance: vendor (no '-') and device of 1 to 8, instance of 1 to 16 "
           "characters a-z, 0-9 or '-'";
}

const char* targetFault(std::string_view target) {
    if (target == "*" || sourceFault(target) == nullptr) return nullptr;
    return "must be * or vendor-device.instance: vendor (no '-') and device of 1 to 8, instance of 1 to 16 "
           "characters a-z, 0-9 or '-'";
}

const char* schemaFault(std::string_view schema) {
    const std::size_t stop = schema.find('.');
    if (stop != std::string_view::npos && isPart(schema.substr(0, stop), maxSchemaPartLength) &&
        isPart(schema.substr(stop + 1), maxSchemaPartLength)) {
        return nullptr;
    }
    return "must be class.type, each of 1 to 8 characters a-z, 0-9 or '-'";
}

const char* itemNameFault(std::string_view name) {
    if (isPart(toLower(name), maxItemNameLength)) return nullptr;
    return "must be 1 to 16 letters, digits or '-'";
}

// Readers trim a value's blanks and end it at a line end, so neither would arrive as sent.
const char* valueFault(std::string_view value) {
    if (value.size() > xplMsgItem::maxValueLength) return "must be at most 128 characters long";
    if (std::any_of(value.begin(), value.end(), isControl)) return "must not hold control characters or line ends";
    if (!value.empty() && (value.front() == ' ' || value.back() == ' ')) {
        return "must not begin or end with a space";
    }
    return nullptr;
}

const char* bodyValueFault(std::string_view schema, std::string_view name, std::string_view value) {
    if (const char* fault = valueFault(value)) return fault;
    if (isHeartbeatSchema(schema) && toLower(name) == "interval") return intervalFault(value);
    return nullptr;
}

std::string toInstance(std::string_view text) {
    std::string instance;
    for (const char byte : toLower(text)) {
        if (isNamePart(byte) && instance.size() < maxInstanceLength) instance += byte;
    }
    return instance.empty() ? "default" : instance;
}

}  // namespace xpl
