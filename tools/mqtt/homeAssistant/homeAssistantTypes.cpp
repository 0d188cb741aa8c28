#include "tools/mqtt/homeAssistant/homeAssistantTypes.h"

#include <set>

#include "xpl/text.h"

namespace {

// Home Assistant's units of each device class that a type may map to, all of them: a unit left
// out would cost the entity its class.
constexpr std::string_view temperatureUnits[] = {"K", "\u00b0C", "\u00b0F"};
constexpr std::string_view percentUnits[] = {"%"};
constexpr std::string_view absoluteHumidityUnits[] = {"g/m\u00b3", "mg/m\u00b3"};
constexpr std::string_view voltageUnits[] = {"MV", "V", "kV", "mV", "\u03bcV"};
constexpr std::string_view currentUnits[] = {"A", "mA", "\u03bcA"};
constexpr std::string_view powerUnits[] = {"GW", "MW", "TW", "W", "kW", "mW"};
constexpr std::string_view apparentPowerUnits[] = {"VA", "kVA", "mVA"};
constexpr std::string_view energyUnits[] = {"GJ",  "GWh", "Gcal", "J",   "MJ",   "MWh", "Mcal",
                                            "TWh", "Wh",  "cal",  "kJ",  "kWh",  "kcal", "mWh"};
constexpr std::string_view pressureUnits[] = {"Pa",  "bar", "cbar", "hPa",  "inHg", "inH\u2082O",
                                              "kPa", "mPa", "mbar", "mmHg", "psi"};
constexpr std::string_view speedUnits[] = {"Beaufort", "ft/s", "in/d", "in/h", "in/s", "km/h", "kn",
                                           "m/min",    "m/s",  "mm/d", "mm/h", "mm/s", "mph"};
constexpr std::string_view angleUnits[] = {"\u00b0"};
constexpr std::string_view illuminanceUnits[] = {"lx"};
constexpr std::string_view distanceUnits[] = {"cm", "ft", "in", "km", "m", "mi", "mm", "nmi", "yd"};
constexpr std::string_view weightUnits[] = {"g", "kg", "lb", "mg", "oz", "st", "\u03bcg"};
constexpr std::string_view volumeUnits[] = {"CCF", "L", "MCF", "fl. oz.", "ft\u00b3", "gal", "mL", "m\u00b3"};

constexpr DeviceClass temperature{"temperature", temperatureUnits};
constexpr DeviceClass humidity{"humidity", percentUnits};
constexpr DeviceClass absoluteHumidity{"absolute_humidity", absoluteHumidityUnits};
constexpr DeviceClass battery{"battery", percentUnits};
constexpr DeviceClass voltage{"voltage", voltageUnits};
constexpr DeviceClass current{"current", currentUnits};
constexpr DeviceClass power{"power", powerUnits};
constexpr DeviceClass apparentPower{"apparent_power", apparentPowerUnits};
constexpr DeviceClass energy{"energy", energyUnits};
constexpr DeviceClass pressure{"pressure", pressureUnits};
constexpr DeviceClass speed{"speed", speedUnits};
constexpr DeviceClass windDirection{"wind_direction", angleUnits};
constexpr DeviceClass illuminance{"illuminance", illuminanceUnits};
constexpr DeviceClass distance{"distance", distanceUnits};
constexpr DeviceClass weight{"weight", weightUnits};
constexpr DeviceClass volume{"volume", volumeUnits};

constexpr const DeviceClass* batteryClasses[] = {&battery, &voltage};
constexpr const DeviceClass* currentClasses[] = {&current};
constexpr const DeviceClass* directionClasses[] = {&windDirection};
constexpr const DeviceClass* distanceClasses[] = {&distance};
constexpr const DeviceClass* energyClasses[] = {&energy};
constexpr const DeviceClass* humidityClasses[] = {&humidity, &absoluteHumidity};
constexpr const DeviceClass* lightClasses[] = {&illuminance};
constexpr const DeviceClass* powerClasses[] = {&power, &apparentPower};
constexpr const DeviceClass* pressureClasses[] = {&pressure};
constexpr const DeviceClass* temperatureClasses[] = {&temperature};
constexpr const DeviceClass* speedClasses[] = {&speed};
constexpr const DeviceClass* voltageClasses[] = {&voltage};
constexpr const DeviceClass* volumeClasses[] = {&volume};
constexpr const DeviceClass* weightClasses[] = {&weight};

// A volume is a meter's count, as an energy is: Home Assistant's volume class takes totals only.
constexpr NumericType numericTable[] = {
    {"battery", "%", "measurement", batteryClasses},
    {"count", "", "total_increasing", {}},
    {"current", "A", "measurement", currentClasses},
    {"direction", "\u00b0", "measurement_angle", directionClasses},
    {"distance", "m", "measurement", distanceClasses},
    {"energy", "kWh", "total_increasing", energyClasses},
    {"fan", "rpm", "measurement", {}},
    {"humidity", "%", "measurement", humidityClasses},
    {"light", "lx", "measurement", lightClasses},
    {"power", "kW", "measurement", powerClasses},
    {"pressure", "Pa", "measurement", pressureClasses},
    {"setpoint", "\u00b0C", "measurement", temperatureClasses},
    {"speed", "m/s", "measurement", speedClasses},
    {"temp", "\u00b0C", "measurement", temperatureClasses},
    {"uv", "UV index", "measurement", {}},
    {"voltage", "V", "measurement", voltageClasses},
    {"volume", "m\u00b3", "total_increasing", volumeClasses},
    {"weight", "kg", "measurement", weightClasses},
};

// Spellings of units that xPL applications write, in lower case, for Home Assistant's.
struct UnitSpelling {
    std::string_view written;
    std::string_view unit;
};
constexpr UnitSpelling unitSpellings[] = {
    {"c", "\u00b0C"},    {"celsius", "\u00b0C"}, {"f", "\u00b0F"},      {"fahrenheit", "\u00b0F"}, {"kelvin", "K"},
    {"lux", "lx"},       {"m3", "m\u00b3"},      {"ft3", "ft\u00b3"},   {"kph", "km/h"},           {"kmh", "km/h"},
    {"knots", "kn"},     {"deg", "\u00b0"},      {"degrees", "\u00b0"}, {"mb", "mbar"},            {"percent", "%"},
    {"volts", "V"},      {"amps", "A"},          {"watts", "W"},        {"uvi", "UV index"},
};

// The decimal prefixes, which make other units of a class's quantity of the units it accepts.
constexpr std::string_view decimalPrefixes[] = {"q", "r", "y",  "z", "a", "f", "p", "n",
                                                "\u03bc", "m", "c", "d", "da", "h", "k", "M",
                                                "G", "T", "P",  "E", "Z", "Y", "R", "Q"};

constexpr std::string_view microSign = "\u00b5";
constexpr std::string_view greekMu = "\u03bc";

// Home Assistant writes micro with the Greek mu, and reads the micro sign as the same.
std::string withGreekMu(std::string_view units) {
    std::string unit(units);
    for (std::size_t at = unit.find(microSign); at != std::string::npos; at = unit.find(microSign, at)) {
        unit.replace(at, microSign.size(), greekMu);
    }
    return unit;
}

std::string spelledForHomeAssistant(std::string_view units) {
    for (const UnitSpelling& spelling : unitSpellings) {
        if (xpl::equalsLowered(units, spelling.written)) return std::string(spelling.unit);
    }
    return std::string(units);
}

bool accepts(const DeviceClass& deviceClass, std::string_view unit) {
    for (const std::string_view accepted : deviceClass.units) {
        if (unit == accepted) return true;
    }
    return false;
}

// The class's unit that the text names in another letter case, when it names no other unit of
// the class's quantity as well: mw names mW and MW, mJ (millijoule) names a unit beside MJ that
// Home Assistant does not take. Null when there is no such unit.
const std::string_view* unitInAnyCase(const DeviceClass& deviceClass, std::string_view unit) {
    const std::string lowered = xpl::toLower(unit);
    const std::string_view* found = nullptr;
    std::set<std::string> named;
    for (const std::string_view& accepted : deviceClass.units) {
        if (xpl::toLower(accepted) == lowered) {
            found = &accepted;
            named.emplace(accepted);
        }
        for (const std::string_view prefix : decimalPrefixes) {
            std::string prefixed = std::string(prefix) + std::string(accepted);
            if (xpl::toLower(prefixed) == lowered) named.insert(std::move(prefixed));
        }
    }
    return named.size() == 1 ? found : nullptr;
}

EntityKind withClass(const NumericType& numeric, const DeviceClass& deviceClass, std::string_view unit) {
    return {"sensor", std::string(deviceClass.name), std::string(unit), std::string(numeric.stateClass)};
}

// A unit as a class writes it, in xPL's spelling, or in another case where that names one unit
// alone; any other unit is published as given, without a device class rather than with a wrong one.
EntityKind numericKind(const NumericType& numeric, std::string_view units) {
    const std::string given = withGreekMu(units.empty() ? numeric.defaultUnit : units);
    const std::string spelled = spelledForHomeAssistant(given);
    for (const std::string& unit : {given, spelled}) {
        for (const DeviceClass* deviceClass : numeric.classes) {
            if (accepts(*deviceClass, unit)) return withClass(numeric, *deviceClass, unit);
        }
    }
    for (const DeviceClass* deviceClass : numeric.classes) {
        if (const std::string_view* unit = unitInAnyCase(*deviceClass, given)) return withClass(numeric, *deviceClass, *unit);
    }
    // Without the device class the angle's state class is refused: a plain measurement.
    const std::string_view stateClass = numeric.stateClass == "measurement_angle" ? "measurement" : numeric.stateClass;
    return {"sensor", "", spelled, std::string(stateClass)};
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::span<const NumericType> numericTypes() { return numericTable; }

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

EntityKind entityKindOf(std::string_view type, std::string_view units) {
    const std::string lowered = xpl::toLower(type);
    if (lowered == "input") return {"binary_sensor", "", "", ""};
    if (lowered == "output") return {"switch", "", "", ""};
    for (const NumericType& numeric : numericTable) {
        if (lowered == numeric.type) return numericKind(numeric, xpl::trim(units));
    }
    return {"sensor", "", "", ""};
}
