/*
 * Checks how a sensor type and its units become a Home Assistant entity, and which texts count as
 * decimal numbers. One test walks numericTypes() against Home Assistant's tables, read from a JSON
 * file, and asks entityKindOf for each unit found there, so the type table and the lookup are held
 * to the same data. Another compares entityKindOf with a fixed list of results, which adds the
 * spellings, letter cases and unknown units that the walk does not try. The tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "tools/mqtt/homeAssistant/homeAssistantTypes.h"

namespace {

using Json = nlohmann::json;

// Home Assistant's sensor tables as data (data/README.md): for each device class the units it
// accepts, exactly, and the state classes it allows.
Json homeAssistantTables() {
    // KELBRIN_SENSOR_UNITS has to be defined by the build as the path of the JSON file. A file
    // that cannot be opened raises nothing here; it shows up as a failed parse.
    std::ifstream file(KELBRIN_SENSOR_UNITS);
    // With exceptions turned off, a missing, empty or broken file gives a discarded value instead
    // of a throw. That value is not an object, so the caller's first check catches it.
    return Json::parse(file, nullptr, false);
}

// Turns a JSON list into a set, so that comparisons don't depend on the order of the list. Entries
// that are not strings, such as null, are passed over, which leaves only the units that have a
// text to compare.
std::set<std::string> textsOf(const Json& list) {
    std::set<std::string> texts;
    for (const Json& entry : list) {
        if (entry.is_string()) texts.insert(entry.get<std::string>());
    }
    return texts;
}

// The type table is the bridge's own; Home Assistant's tables say whether it holds.
TEST(HomeAssistantTypes, EveryClassOfTheTableTakesExactlyHomeAssistantsUnitsWithAStateClassItAllows) {
    const Json tables = homeAssistantTables();
    // Ends the test with the path in the message when the tables could not be read. The lookups
    // below work on const JSON, where operator[] needs the key to be present.
    ASSERT_TRUE(tables.is_object() && tables.contains("device_classes")) << KELBRIN_SENSOR_UNITS;
    // This and the next are references into tables, which therefore has to stay alive and
    // unchanged for the whole test.
    const Json& classes = tables["device_classes"];
    const Json& stateClassUnits = tables["state_class_units"];
    // The state classes accepted for a type that has no device class. measurement_angle is not
    // among them, and neither is an empty text, so a row of the table with either of these must
    // name at least one device class.
    const std::set<std::string> withoutAClass{"measurement", "total", "total_increasing"};
    for (const NumericType& numeric : numericTypes()) {
        const std::string type(numeric.type), stateClass(numeric.stateClass), defaultUnit(numeric.defaultUnit);
        if (numeric.classes.empty()) {
            EXPECT_TRUE(withoutAClass.contains(stateClass)) << type;
            // There is no class to look up, and the checks after the inner loop read classes[0],
            // which an empty list does not have.
            continue;
        }
        // A type can lead to several classes, chosen by the unit: in the cases further down, power
        // in W is power but in VA is apparent_power. The row has one state class for all of them,
        // so each class is checked against that same one.
        for (const DeviceClass* deviceClass : numeric.classes) {
            const std::string name(deviceClass->name);
            // Stops the whole test rather than only noting the failure, because the lookups of
            // classes[name] below need the key to exist.
            ASSERT_TRUE(classes.contains(name)) << type << ": no class " << name;
            const std::set<std::string> units(deviceClass->units.begin(), deviceClass->units.end());
            // The set drops repeated units, so a smaller size is the only sign of a duplicate; the
            // comparison of sets that follows would not notice it.
            EXPECT_EQ(units.size(), deviceClass->units.size()) << name << " lists a unit twice";
            // Equality works both ways: a unit that only the bridge lists fails, and so does one
            // that only Home Assistant lists.
            EXPECT_EQ(units, textsOf(classes[name]["units"])) << type << ": " << name;
            EXPECT_TRUE(textsOf(classes[name]["state_classes"]).contains(stateClass)) << type << ": " << name;
            // Only a state class with an entry of its own limits the units further. For the others
            // the device class alone decides, and the lookup inside would have no key to find.
            if (stateClassUnits.contains(stateClass)) {
                for (const std::string& unit : units) {
                    EXPECT_TRUE(textsOf(stateClassUnits[stateClass]).contains(unit)) << unit;
                }
            }
            // Each unit, as Home Assistant writes it or as it rewrites it, is taken as it is.
            for (const std::string& unit : units) {
                // Catches a unit that the lookup gives to another class of the same type, or
                // changes by ignoring case. For power, mW and MW must both come back as written,
                // since they differ by a factor of a thousand million.
                const EntityKind kind = entityKindOf(type, unit);
                EXPECT_EQ(kind.deviceClass, name) << type << " " << unit;
                EXPECT_EQ(kind.unit, unit) << type;
                EXPECT_EQ(kind.stateClass, stateClass) << type << " " << unit;
            }
            // Here the key is the spelling that may arrive and the value is the one to send. Only
            // pairs whose result belongs to this class are tried, because for other classes the
            // written form need not be known.
            for (const auto& [written, unit] : tables["ambiguous_units"].items()) {
                if (units.contains(unit)) {
                    EXPECT_EQ(entityKindOf(type, written).unit, unit.get<std::string>()) << written;
                }
            }
        }
        // Without units= the type's own class and its unit.
        const EntityKind own = entityKindOf(type, "");
        // Empty units stand for a message that gives none. The first class in the row is then the
        // one used, so the order of classes matters: the class that goes with defaultUnit has to
        // come first.
        EXPECT_EQ(own.deviceClass, numeric.classes[0]->name) << type;
        EXPECT_EQ(own.unit, defaultUnit) << type;
    }
}

// Every sensor.basic type, with no units, with units that Home Assistant's device class takes
// (in xPL's spellings and other cases too) and with units it does not, nor the same in another
// case where that names another unit: the device class, unit and state class that Home
// Assistant accepts together.
TEST(HomeAssistantTypes, EverySensorBasicTypeHasTheClassUnitAndStateClassHomeAssistantAccepts) {
    const struct {
        const char* type;
        const char* units;
        // Filled in the order component, device class, unit, state class. An empty text means that
        // the entity has none.
        EntityKind kind;
    } cases[] = {
        {"battery", "", {"sensor", "battery", "%", "measurement"}},
        {"battery", "%", {"sensor", "battery", "%", "measurement"}},
        {"battery", "V", {"sensor", "voltage", "V", "measurement"}},
        {"battery", "mV", {"sensor", "voltage", "mV", "measurement"}},
        // mv is mV or MV: no class rather than a unit a million times off.
        {"battery", "mv", {"sensor", "", "mv", "measurement"}},
        {"count", "", {"sensor", "", "", "total_increasing"}},
        {"count", "pulses", {"sensor", "", "pulses", "total_increasing"}},
        {"current", "", {"sensor", "current", "A", "measurement"}},
        {"current", "mA", {"sensor", "current", "mA", "measurement"}},
        {"current", "uA", {"sensor", "", "uA", "measurement"}},
        {"current", "\u03bcA", {"sensor", "current", "\u03bcA", "measurement"}},
        {"current", "\u00b5A", {"sensor", "current", "\u03bcA", "measurement"}},
        {"current", "MA", {"sensor", "", "MA", "measurement"}},
        {"current", "ma", {"sensor", "", "ma", "measurement"}},
        {"current", "a", {"sensor", "current", "A", "measurement"}},
        {"direction", "", {"sensor", "wind_direction", "\u00b0", "measurement_angle"}},
        {"direction", "degrees", {"sensor", "wind_direction", "\u00b0", "measurement_angle"}},
        {"direction", "rad", {"sensor", "", "rad", "measurement"}},
        {"distance", "", {"sensor", "distance", "m", "measurement"}},
        {"distance", "KM", {"sensor", "distance", "km", "measurement"}},
        {"distance", "ft", {"sensor", "distance", "ft", "measurement"}},
        {"distance", "nmi", {"sensor", "distance", "nmi", "measurement"}},
        {"distance", "mm", {"sensor", "distance", "mm", "measurement"}},
        {"distance", "Mm", {"sensor", "", "Mm", "measurement"}},
        {"distance", "MM", {"sensor", "", "MM", "measurement"}},
        {"energy", "", {"sensor", "energy", "kWh", "total_increasing"}},
        {"energy", "Wh", {"sensor", "energy", "Wh", "total_increasing"}},
        {"energy", "kvarh", {"sensor", "", "kvarh", "total_increasing"}},
        {"energy", "mWh", {"sensor", "energy", "mWh", "total_increasing"}},
        {"energy", "MWh", {"sensor", "energy", "MWh", "total_increasing"}},
        {"energy", "mwh", {"sensor", "", "mwh", "total_increasing"}},
        {"energy", "KWH", {"sensor", "energy", "kWh", "total_increasing"}},
        {"energy", "J", {"sensor", "energy", "J", "total_increasing"}},
        {"energy", "kJ", {"sensor", "energy", "kJ", "total_increasing"}},
        {"energy", "MJ", {"sensor", "energy", "MJ", "total_increasing"}},
        {"energy", "mJ", {"sensor", "", "mJ", "total_increasing"}},
        {"energy", "mj", {"sensor", "", "mj", "total_increasing"}},
        {"fan", "", {"sensor", "", "rpm", "measurement"}},
        {"fan", "%", {"sensor", "", "%", "measurement"}},
        {"generic", "", {"sensor", "", "", ""}},
        {"generic", "mode", {"sensor", "", "", ""}},
        {"generic", "W", {"sensor", "", "", ""}},
        {"humidity", "", {"sensor", "humidity", "%", "measurement"}},
        {"humidity", "g/m3", {"sensor", "", "g/m3", "measurement"}},
        {"humidity", "g/m\u00b3", {"sensor", "absolute_humidity", "g/m\u00b3", "measurement"}},
        {"humidity", "mg/m\u00b3", {"sensor", "absolute_humidity", "mg/m\u00b3", "measurement"}},
        {"humidity", "Mg/m\u00b3", {"sensor", "", "Mg/m\u00b3", "measurement"}},
        {"input", "", {"binary_sensor", "", "", ""}},
        {"light", "", {"sensor", "illuminance", "lx", "measurement"}},
        {"light", "lux", {"sensor", "illuminance", "lx", "measurement"}},
        {"light", "%", {"sensor", "", "%", "measurement"}},
        {"output", "", {"switch", "", "", ""}},
        {"power", "", {"sensor", "power", "kW", "measurement"}},
        {"power", "W", {"sensor", "power", "W", "measurement"}},
        {"power", "kw", {"sensor", "power", "kW", "measurement"}},
        {"power", "VA", {"sensor", "apparent_power", "VA", "measurement"}},
        {"power", "kva", {"sensor", "apparent_power", "kVA", "measurement"}},
        {"power", "mVA", {"sensor", "apparent_power", "mVA", "measurement"}},
        {"power", "mva", {"sensor", "", "mva", "measurement"}},
        {"power", "mW", {"sensor", "power", "mW", "measurement"}},
        {"power", "MW", {"sensor", "power", "MW", "measurement"}},
        {"power", "mw", {"sensor", "", "mw", "measurement"}},
        {"power", "Mw", {"sensor", "", "Mw", "measurement"}},
        {"pressure", "", {"sensor", "pressure", "Pa", "measurement"}},
        {"pressure", "hPa", {"sensor", "pressure", "hPa", "measurement"}},
        {"pressure", "mbar", {"sensor", "pressure", "mbar", "measurement"}},
        {"pressure", "mb", {"sensor", "pressure", "mbar", "measurement"}},
        {"pressure", "mPa", {"sensor", "pressure", "mPa", "measurement"}},
        {"pressure", "MPa", {"sensor", "", "MPa", "measurement"}},
        {"pressure", "HPA", {"sensor", "pressure", "hPa", "measurement"}},
        {"pressure", "inH\u2082O", {"sensor", "pressure", "inH\u2082O", "measurement"}},
        {"setpoint", "", {"sensor", "temperature", "\u00b0C", "measurement"}},
        {"setpoint", "F", {"sensor", "temperature", "\u00b0F", "measurement"}},
        {"speed", "", {"sensor", "speed", "m/s", "measurement"}},
        {"speed", "km/h", {"sensor", "speed", "km/h", "measurement"}},
        {"speed", "kph", {"sensor", "speed", "km/h", "measurement"}},
        {"speed", "mph", {"sensor", "speed", "mph", "measurement"}},
        {"speed", "mm/h", {"sensor", "speed", "mm/h", "measurement"}},
        {"speed", "m/min", {"sensor", "speed", "m/min", "measurement"}},
        {"temp", "", {"sensor", "temperature", "\u00b0C", "measurement"}},
        {"temp", "C", {"sensor", "temperature", "\u00b0C", "measurement"}},
        {"temp", "f", {"sensor", "temperature", "\u00b0F", "measurement"}},
        {"TEMP", "K", {"sensor", "temperature", "K", "measurement"}},
        {"temp", "\u00b0F", {"sensor", "temperature", "\u00b0F", "measurement"}},
        {"temp", "R", {"sensor", "", "R", "measurement"}},
        {"uv", "", {"sensor", "", "UV index", "measurement"}},
        {"voltage", "", {"sensor", "voltage", "V", "measurement"}},
        {"voltage", "mV", {"sensor", "voltage", "mV", "measurement"}},
        {"voltage", "kV", {"sensor", "voltage", "kV", "measurement"}},
        {"voltage", "\u00b5V", {"sensor", "voltage", "\u03bcV", "measurement"}},
        {"voltage", "MV", {"sensor", "voltage", "MV", "measurement"}},
        {"volume", "", {"sensor", "volume", "m\u00b3", "total_increasing"}},
        {"volume", "m3", {"sensor", "volume", "m\u00b3", "total_increasing"}},
        {"volume", "l", {"sensor", "volume", "L", "total_increasing"}},
        {"volume", "mL", {"sensor", "volume", "mL", "total_increasing"}},
        {"volume", "ML", {"sensor", "", "ML", "total_increasing"}},
        {"volume", "MCF", {"sensor", "volume", "MCF", "total_increasing"}},
        {"weight", "", {"sensor", "weight", "kg", "measurement"}},
        {"weight", "lb", {"sensor", "weight", "lb", "measurement"}},
        {"weight", "t", {"sensor", "", "t", "measurement"}},
        {"weight", "mg", {"sensor", "weight", "mg", "measurement"}},
        {"weight", "Mg", {"sensor", "", "Mg", "measurement"}},
        {"weight", "\u00b5g", {"sensor", "weight", "\u03bcg", "measurement"}},
        {"weight", "KG", {"sensor", "weight", "kg", "measurement"}},
        // A type xPL does not define may send any text.
        {"status", "", {"sensor", "", "", ""}},
        {"status", "mode", {"sensor", "", "", ""}},
    };
    for (const auto& test : cases) {
        // The type is matched without regard to case as well, as the TEMP row shows.
        const EntityKind kind = entityKindOf(test.type, test.units);
        // The fields are compared one by one, so a failure shows which of them is wrong, and the
        // type and units in the message lead to the row.
        EXPECT_EQ(kind.component, test.kind.component) << test.type << " " << test.units;
        EXPECT_EQ(kind.deviceClass, test.kind.deviceClass) << test.type << " " << test.units;
        EXPECT_EQ(kind.unit, test.kind.unit) << test.type << " " << test.units;
        EXPECT_EQ(kind.stateClass, test.kind.stateClass) << test.type << " " << test.units;
    }
}

// The whole text has to be a number: at most one sign, then digits with an optional point. Digits
// may be missing before the point but not after it, so .5 passes and 5. does not. Leading zeros
// are fine, while exponents, commas, spaces and hex are refused, as is a sign or a point alone.
TEST(HomeAssistantTypes, ADecimalNumberAsSensorsWriteIt) {
    for (const char* number : {"0", "21", "-3.5", "+0.25", ".5", "007"}) EXPECT_TRUE(isDecimalNumber(number)) << number;
    for (const char* other : {"", "-", ".", "5.", "1e3", "1,5", "2.5.1", " 1", "0x10", "high", "--1"}) {
        EXPECT_FALSE(isDecimalNumber(other)) << other;
    }
}

}  // namespace
