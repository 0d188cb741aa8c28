/*
 * Pins down how a sensor's type and units become the EntityKind that describes it to Home
 * Assistant, and which strings count as decimal numbers. The first test passes each type and units
 * pair in its table to entityKindOf and compares the four resulting fields one by one. The second
 * feeds isDecimalNumber strings it must accept and strings it must refuse. The cases share no
 * state, so rows can be added in any order.
 */
#include <gtest/gtest.h>

#include "tools/mqtt/homeAssistantTypes.h"

namespace {

// Every sensor.basic type, with no units, with units that Home Assistant's device class takes
// (in xPL's spellings too) and with units it does not: the device class, unit and state class
// that Home Assistant accepts together.
TEST(HomeAssistantTypes, EverySensorBasicTypeHasTheClassUnitAndStateClassHomeAssistantAccepts) {
    // Empty units select the type's default, so "power" gives kW. Otherwise units match without
    // regard to case and come out in Home Assistant's spelling: "kph" becomes km/h and "mb"
    // becomes mbar. A unit outside the device class is kept as written but drops the class:
    // "energy" in "kvarh" has no device class yet stays total_increasing, while "direction" in
    // "rad" also falls from measurement_angle to measurement. "battery" in "V" moves to the
    // voltage class instead. For "generic" and unknown types even "W" is discarded, because Home
    // Assistant expects a number from a sensor that has a unit or state class, and these may send
    // text.
    const struct {
        const char* type;
        const char* units;
        // Filled in the order component, device class, unit, state class; an empty string means
        // that the field is not set.
        EntityKind kind;
    } cases[] = {
        {"battery", "", {"sensor", "battery", "%", "measurement"}},
        {"battery", "%", {"sensor", "battery", "%", "measurement"}},
        {"battery", "V", {"sensor", "voltage", "V", "measurement"}},
        {"battery", "mv", {"sensor", "voltage", "mV", "measurement"}},
        {"count", "", {"sensor", "", "", "total_increasing"}},
        {"count", "pulses", {"sensor", "", "pulses", "total_increasing"}},
        {"current", "", {"sensor", "current", "A", "measurement"}},
        {"current", "mA", {"sensor", "current", "mA", "measurement"}},
        {"current", "uA", {"sensor", "", "uA", "measurement"}},
        {"direction", "", {"sensor", "wind_direction", "\u00b0", "measurement_angle"}},
        {"direction", "degrees", {"sensor", "wind_direction", "\u00b0", "measurement_angle"}},
        {"direction", "rad", {"sensor", "", "rad", "measurement"}},
        {"distance", "", {"sensor", "distance", "m", "measurement"}},
        {"distance", "KM", {"sensor", "distance", "km", "measurement"}},
        {"distance", "ft", {"sensor", "distance", "ft", "measurement"}},
        {"energy", "", {"sensor", "energy", "kWh", "total_increasing"}},
        {"energy", "Wh", {"sensor", "energy", "Wh", "total_increasing"}},
        {"energy", "kvarh", {"sensor", "", "kvarh", "total_increasing"}},
        {"fan", "", {"sensor", "", "rpm", "measurement"}},
        {"fan", "%", {"sensor", "", "%", "measurement"}},
        {"generic", "", {"sensor", "", "", ""}},
        {"generic", "mode", {"sensor", "", "", ""}},
        {"generic", "W", {"sensor", "", "", ""}},
        {"humidity", "", {"sensor", "humidity", "%", "measurement"}},
        {"humidity", "g/m3", {"sensor", "", "g/m3", "measurement"}},
        {"input", "", {"binary_sensor", "", "", ""}},
        {"light", "", {"sensor", "illuminance", "lx", "measurement"}},
        {"light", "lux", {"sensor", "illuminance", "lx", "measurement"}},
        {"light", "%", {"sensor", "", "%", "measurement"}},
        {"output", "", {"switch", "", "", ""}},
        {"power", "", {"sensor", "power", "kW", "measurement"}},
        {"power", "W", {"sensor", "power", "W", "measurement"}},
        {"power", "kw", {"sensor", "power", "kW", "measurement"}},
        {"power", "VA", {"sensor", "", "VA", "measurement"}},
        {"pressure", "", {"sensor", "pressure", "Pa", "measurement"}},
        {"pressure", "hPa", {"sensor", "pressure", "hPa", "measurement"}},
        {"pressure", "mbar", {"sensor", "pressure", "mbar", "measurement"}},
        {"pressure", "mb", {"sensor", "pressure", "mbar", "measurement"}},
        {"setpoint", "", {"sensor", "temperature", "\u00b0C", "measurement"}},
        {"setpoint", "F", {"sensor", "temperature", "\u00b0F", "measurement"}},
        {"speed", "", {"sensor", "speed", "m/s", "measurement"}},
        {"speed", "km/h", {"sensor", "speed", "km/h", "measurement"}},
        {"speed", "kph", {"sensor", "speed", "km/h", "measurement"}},
        {"speed", "mph", {"sensor", "speed", "mph", "measurement"}},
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
        {"volume", "", {"sensor", "volume", "m\u00b3", "measurement"}},
        {"volume", "m3", {"sensor", "volume", "m\u00b3", "measurement"}},
        {"volume", "l", {"sensor", "volume", "L", "measurement"}},
        {"weight", "", {"sensor", "weight", "kg", "measurement"}},
        {"weight", "lb", {"sensor", "weight", "lb", "measurement"}},
        {"weight", "t", {"sensor", "", "t", "measurement"}},
        // A type xPL does not define may send any text.
        {"status", "", {"sensor", "", "", ""}},
        {"status", "mode", {"sensor", "", "", ""}},
    };
    // EXPECT_EQ doesn't stop the test, so one run reports every wrong field of every row, labelled
    // with the type and units that produced it.
    for (const auto& test : cases) {
        const EntityKind kind = entityKindOf(test.type, test.units);
        EXPECT_EQ(kind.component, test.kind.component) << test.type << " " << test.units;
        EXPECT_EQ(kind.deviceClass, test.kind.deviceClass) << test.type << " " << test.units;
        EXPECT_EQ(kind.unit, test.kind.unit) << test.type << " " << test.units;
        EXPECT_EQ(kind.stateClass, test.kind.stateClass) << test.type << " " << test.units;
    }
}

// The whole string must match: at most one sign, then digits with an optional point, and at least
// one digit after the point if there is one. So ".5" passes and "5." does not, and leading zeros
// as in "007" are fine.
TEST(HomeAssistantTypes, ADecimalNumberAsSensorsWriteIt) {
    for (const char* number : {"0", "21", "-3.5", "+0.25", ".5", "007"}) EXPECT_TRUE(isDecimalNumber(number)) << number;
    // A bare sign or point has no digit, and neither a leading space, an exponent, a hex prefix, a
    // decimal comma nor a second point is tolerated, even though strtod would accept some of
    // these, such as "1e3" and " 1".
    for (const char* other : {"", "-", ".", "5.", "1e3", "1,5", "2.5.1", " 1", "0x10", "high", "--1"}) {
        EXPECT_FALSE(isDecimalNumber(other)) << other;
    }
}

}  // namespace
