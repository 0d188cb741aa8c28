#include "tools/mqtt/homeAssistantTypes.h"

#include "xpl/text.h"

namespace {

struct MeasuredType {
    const char* type;
    const char* deviceClass;
    const char* unit;
};
const MeasuredType measuredTypes[] = {
    {"temp", "temperature", "\u00b0C"}, {"humidity", "humidity", "%"}, {"battery", "battery", "%"},
    {"voltage", "voltage", "V"},        {"current", "current", "A"},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool isDecimalNumber(std::string_view text) {
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    auto allDigits = [](std::string_view part) {
        for (const char c : part) {
            if (!isDigit(c)) return false;
        }
        return true;
    };
    const bool fractionGiven = point != std::string_view::npos;
    return allDigits(whole) && allDigits(fraction) && !(whole.empty() && fraction.empty()) &&
           !(fractionGiven && fraction.empty());
}

EntityKind entityKindOf(std::string_view type, std::string_view units, std::string_view value) {
    const std::string lowered = xpl::toLower(type);
    if (lowered == "input") return {"binary_sensor", "", "", false};
    if (lowered == "output") return {"switch", "", "", false};
    for (const MeasuredType& measured : measuredTypes) {
        if (lowered != measured.type) continue;
        const bool fahrenheit = lowered == "temp" && xpl::toLower(units) == "f";
        return {"sensor", measured.deviceClass, fahrenheit ? "\u00b0F" : measured.unit, true};
    }
    return {"sensor", "", std::string(units), isDecimalNumber(value)};
}
