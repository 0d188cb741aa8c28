/*
 * Decides from a sensor.basic type and its units what kind of entity Home Assistant should show:
 * component, device class, unit and state class. Inputs and outputs are settled by type alone; a
 * numeric type is looked up in a table, its unit brought to Home Assistant's spelling and then
 * offered to the type's device classes in order. The first class that accepts the unit wins, and
 * without one the entity is a sensor with no device class. The tables are constant, so the calls
 * share no changing state.
 */
#include "tools/mqtt/homeAssistantTypes.h"

#include <span>

#include "xpl/text.h"

namespace {

// A device class of Home Assistant's sensors and the units it accepts, as Home Assistant writes
// them; where two differ only in case the likelier comes first.
struct DeviceClass {
    const char* name;
    // A view only: the unit arrays must outlive it, which those at namespace scope do.
    std::span<const char* const> units;
};

constexpr const char* temperatureUnits[] = {"\u00b0C", "\u00b0F", "K"};
constexpr const char* percentUnits[] = {"%"};
// The order matters for a unit in the wrong case: "mv" finds mV before MV, while an exact "MV" is
// matched earlier and stays MV.
constexpr const char* voltageUnits[] = {"V", "mV", "\u00b5V", "kV", "MV"};
constexpr const char* currentUnits[] = {"A", "mA"};
constexpr const char* powerUnits[] = {"W", "kW", "MW", "GW", "TW"};
constexpr const char* energyUnits[] = {"Wh", "kWh", "MWh", "GWh", "TWh", "MJ", "GJ", "cal", "kcal", "Mcal", "Gcal"};
constexpr const char* pressureUnits[] = {"Pa", "kPa", "hPa", "bar", "cbar", "mbar", "mmHg", "inHg", "psi"};
constexpr const char* speedUnits[] = {"m/s", "km/h", "mph", "kn", "ft/s", "mm/s", "in/s", "mm/d", "in/d", "in/h", "Beaufort"};
constexpr const char* angleUnits[] = {"\u00b0"};
constexpr const char* illuminanceUnits[] = {"lx"};
constexpr const char* distanceUnits[] = {"m", "km", "cm", "mm", "mi", "yd", "in", "ft"};
constexpr const char* weightUnits[] = {"kg", "g", "mg", "\u00b5g", "oz", "lb", "st"};
constexpr const char* volumeUnits[] = {"L", "mL", "gal", "fl. oz.", "m\u00b3", "ft\u00b3", "CCF"};

constexpr DeviceClass temperature{"temperature", temperatureUnits};
constexpr DeviceClass humidity{"humidity", percentUnits};
constexpr DeviceClass battery{"battery", percentUnits};
constexpr DeviceClass voltage{"voltage", voltageUnits};
constexpr DeviceClass current{"current", currentUnits};
constexpr DeviceClass power{"power", powerUnits};
constexpr DeviceClass energy{"energy", energyUnits};
constexpr DeviceClass pressure{"pressure", pressureUnits};
constexpr DeviceClass speed{"speed", speedUnits};
constexpr DeviceClass windDirection{"wind_direction", angleUnits};
constexpr DeviceClass illuminance{"illuminance", illuminanceUnits};
constexpr DeviceClass distance{"distance", distanceUnits};
constexpr DeviceClass weight{"weight", weightUnits};
constexpr DeviceClass volume{"volume", volumeUnits};

// A numeric sensor.basic type: its unit when the message gives none, its state class, and the
// device classes that may take its unit, the first one the type's own.
struct NumericType {
    const char* type;
    const char* defaultUnit;
    const char* stateClass;
    // Unused places are null and end the search, so a class must not stand after a gap.
    const DeviceClass* classes[2];
};

// Type names are in lower case, because entityKindOf compares them with the lower-cased type.
// Battery has a second class so that a level given in volts becomes a voltage; count, fan and uv
// have none and keep their unit without a device class.
constexpr NumericType numericTypes[] = {
    {"battery", "%", "measurement", {&battery, &voltage}},
    {"count", "", "total_increasing", {}},
    {"current", "A", "measurement", {&current}},
    {"direction", "\u00b0", "measurement_angle", {&windDirection}},
    {"distance", "m", "measurement", {&distance}},
    {"energy", "kWh", "total_increasing", {&energy}},
    {"fan", "rpm", "measurement", {}},
    {"humidity", "%", "measurement", {&humidity}},
    {"light", "lx", "measurement", {&illuminance}},
    {"power", "kW", "measurement", {&power}},
    {"pressure", "Pa", "measurement", {&pressure}},
    {"setpoint", "\u00b0C", "measurement", {&temperature}},
    {"speed", "m/s", "measurement", {&speed}},
    {"temp", "\u00b0C", "measurement", {&temperature}},
    {"uv", "UV index", "measurement", {}},
    {"voltage", "V", "measurement", {&voltage}},
    {"volume", "m\u00b3", "measurement", {&volume}},
    {"weight", "kg", "measurement", {&weight}},
};

// Spellings of units that xPL applications write, in lower case, for Home Assistant's.
struct UnitSpelling {
    const char* written;
    const char* unit;
};
constexpr UnitSpelling unitSpellings[] = {
    {"c", "\u00b0C"},       {"celsius", "\u00b0C"}, {"f", "\u00b0F"}, {"fahrenheit", "\u00b0F"}, {"kelvin", "K"},
    {"lux", "lx"},          {"m3", "m\u00b3"},      {"ft3", "ft\u00b3"}, {"kph", "km/h"},      {"kmh", "km/h"},
    {"knots", "kn"},        {"deg", "\u00b0"},      {"degrees", "\u00b0"}, {"mb", "mbar"},     {"percent", "%"},
    {"volts", "V"},         {"amps", "A"},          {"watts", "W"},    {"uvi", "UV index"},
};

// A unit that the table lacks comes back as written, since acceptedUnit or the plain sensor may
// still use it.
std::string spelledForHomeAssistant(std::string_view units) {
    for (const UnitSpelling& spelling : unitSpellings) {
        if (xpl::equalsLowered(units, spelling.written)) return spelling.unit;
    }
    return std::string(units);
}

// The class's own spelling of the unit: as it is, else in any case; null when it has none.
const char* acceptedUnit(const DeviceClass& deviceClass, std::string_view unit) {
    // The exact pass must finish before the one that ignores case, or "MV" would stop at mV.
    for (const char* accepted : deviceClass.units) {
        if (unit == accepted) return accepted;
    }
    for (const char* accepted : deviceClass.units) {
        if (xpl::toLower(unit) == xpl::toLower(accepted)) return accepted;
    }
    return nullptr;
}

// A battery reading in "volts" becomes V, which the battery class refuses and the voltage class
// accepts: the result is a voltage sensor in V. The state class comes from the type, whichever
// class takes the unit.
EntityKind numericKind(const NumericType& numeric, std::string_view units) {
    // The default units are already in Home Assistant's spelling and skip the table of spellings.
    const std::string unit = units.empty() ? numeric.defaultUnit : spelledForHomeAssistant(units);
    for (const DeviceClass* deviceClass : numeric.classes) {
        if (!deviceClass) break;
        if (const char* accepted = acceptedUnit(*deviceClass, unit)) {
            return {"sensor", deviceClass->name, accepted, numeric.stateClass};
        }
    }
    // Without the device class the angle's state class is refused: a plain measurement.
    const std::string stateClass = std::string_view(numeric.stateClass) == "measurement_angle" ? "measurement" : numeric.stateClass;
    // The unit is kept even though no class took it: a temp reading in "foo" gives a sensor with
    // unit foo, state class measurement and no device class.
    return {"sensor", "", unit, stateClass};
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Takes "-3.5", "+7" and ".5"; refuses "", "-", ".", "5.", "1e3", "1.2.3" and anything with
// blanks.
bool isDecimalNumber(std::string_view text) {
    // Only one sign is removed, so "--1" fails on the sign that is left.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    const std::size_t point = text.find('.');
    // Without a point, find gives npos and substr takes the whole text.
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    auto allDigits = [](std::string_view part) {
        for (const char c : part) {
            if (!isDigit(c)) return false;
        }
        return true;
    };
    const bool fractionGiven = point != std::string_view::npos;
    // Empty parts pass allDigits, so the last two conditions are needed: one refuses a text
    // without digits, the other a point with nothing after it.
    return allDigits(whole) && allDigits(fraction) && !(whole.empty() && fraction.empty()) &&
           !(fractionGiven && fraction.empty());
}

EntityKind entityKindOf(std::string_view type, std::string_view units) {
    const std::string lowered = xpl::toLower(type);
    if (lowered == "input") return {"binary_sensor", "", "", ""};
    if (lowered == "output") return {"switch", "", "", ""};
    for (const NumericType& numeric : numericTypes) {
        // Units are trimmed first, so that blanks alone count as no unit and give the type's
        // default.
        if (lowered == numeric.type) return numericKind(numeric, xpl::trim(units));
    }
    // An unknown type may carry text, so its units are dropped: Home Assistant expects numbers of
    // a sensor that has a unit or a state class.
    return {"sensor", "", "", ""};
}
