#include <gtest/gtest.h>

#include "tools/mqtt/homeAssistantTypes.h"

namespace {

TEST(HomeAssistantTypes, EachTypeHasItsComponentClassUnitAndStateClass) {
    const struct {
        const char* type;
        const char* units;
        const char* value;
        EntityKind kind;
    } cases[] = {
        {"temp", "", "21.5", {"sensor", "temperature", "\u00b0C", true}},
        {"temp", "C", "21.5", {"sensor", "temperature", "\u00b0C", true}},
        {"temp", "F", "70", {"sensor", "temperature", "\u00b0F", true}},
        {"TEMP", "f", "70", {"sensor", "temperature", "\u00b0F", true}},
        {"humidity", "", "40", {"sensor", "humidity", "%", true}},
        {"battery", "", "90", {"sensor", "battery", "%", true}},
        {"voltage", "", "230", {"sensor", "voltage", "V", true}},
        {"current", "", "1.2", {"sensor", "current", "A", true}},
        {"input", "", "high", {"binary_sensor", "", "", false}},
        {"output", "", "low", {"switch", "", "", false}},
        // Every other type: no class; a unit and statistics only where the message gives them.
        {"pressure", "hPa", "1013", {"sensor", "", "hPa", true}},
        {"count", "", "7", {"sensor", "", "", true}},
        {"direction", "", "NNE", {"sensor", "", "", false}},
        {"uv", "", "", {"sensor", "", "", false}},
    };
    for (const auto& test : cases) {
        const EntityKind kind = entityKindOf(test.type, test.units, test.value);
        EXPECT_EQ(kind.component, test.kind.component) << test.type;
        EXPECT_EQ(kind.deviceClass, test.kind.deviceClass) << test.type;
        EXPECT_EQ(kind.unit, test.kind.unit) << test.type << " " << test.units;
        EXPECT_EQ(kind.measurement, test.kind.measurement) << test.type << " " << test.value;
    }
}

TEST(HomeAssistantTypes, ADecimalNumberAsSensorsWriteIt) {
    for (const char* number : {"0", "21", "-3.5", "+0.25", ".5", "007"}) EXPECT_TRUE(isDecimalNumber(number)) << number;
    for (const char* other : {"", "-", ".", "5.", "1e3", "1,5", "2.5.1", " 1", "0x10", "high", "--1"}) {
        EXPECT_FALSE(isDecimalNumber(other)) << other;
    }
}

}  // namespace
