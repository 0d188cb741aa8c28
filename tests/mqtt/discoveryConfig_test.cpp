/*
 * Turns single entities, and the bridge itself, into Home Assistant discovery publications and
 * checks topic, retained flag and JSON, with no broker involved. A test makes DiscoveryConfigs
 * from the settings of siteSettings(), describes an Entity whose kind entityKindOf() derives from
 * type and units, and reads the Publication that comes back. Payloads are compared as parsed JSON,
 * so the order of keys and the spacing do not matter.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/mqtt/homeAssistant/discoveryConfig.h"

namespace {

// The discovery prefix is left at its default, which the expected topics show as homeassistant.
MqttSettings siteSettings() {
    MqttSettings settings;
    settings.site = "home";
    settings.homeAssistant = true;
    return settings;
}

TEST(DiscoveryConfig, AnIdKeepsLettersDigitsUnderscoreAndHyphenOnly) {
    EXPECT_EQ(reducedId("kelbrin_home_acme-meter.hall_living room_temp"), "kelbrin_home_acme-meter_hall_living_room_temp");
    // The reduction works on bytes: the last letter is two bytes in UTF-8 and becomes two
    // underscores.
    EXPECT_EQ(reducedId("a/b+c#d\xc3\xa9"), "a_b_c_d__");
    EXPECT_EQ(reducedId("Az09_-"), "Az09_-");
}

TEST(DiscoveryConfig, ATemperatureSensorsConfigInFull) {
    const DiscoveryConfigs configs(siteSettings());
    // Source, device, type and kind, in this order. The space in the device becomes an underscore
    // in ids but %20 in topics, where it can be decoded again.
    const Entity entity{"acme-meter.hall", "living room", "temp", entityKindOf("temp", "C")};
    const Publication config = configs.entity(entity, false);
    EXPECT_EQ(config.topic, "homeassistant/sensor/kelbrin_home/kelbrin_home_acme-meter_hall_living_room_temp/config");
    EXPECT_TRUE(config.retained);
    // The raw string is interrupted so that the version macro, itself a string literal, is joined
    // into the JSON.
    EXPECT_EQ(nlohmann::json::parse(config.payload), nlohmann::json::parse(R"({
        "name": "living room",
        "unique_id": "kelbrin_home_acme-meter_hall_living_room_temp",
        "default_entity_id": "sensor.kelbrin_home_acme-meter_hall_living_room_temp",
        "state_topic": "xpl/home/state/acme-meter.hall/living%20room/temp",
        "json_attributes_topic": "xpl/home/state/acme-meter.hall/living%20room/temp/attributes",
        "availability": [
            {"topic": "xpl/home/status", "payload_available": "online", "payload_not_available": "offline"},
            {"topic": "xpl/home/availability/acme-meter.hall", "payload_available": "online",
             "payload_not_available": "offline"}],
        "availability_mode": "all",
        "device": {"identifiers": ["kelbrin_home_acme-meter_hall"], "name": "acme-meter.hall",
                   "model": "xPL application", "via_device": "kelbrin_home"},
        "o": {"name": "kelbrin-mqtt", "sw": ")" KELBRIN_VERSION R"("},
        "device_class": "temperature",
        "unit_of_measurement": "°C",
        "state_class": "measurement"})"));
    // With true as the second argument the type is added to the name, which tells apart two
    // readings of one device.
    EXPECT_EQ(nlohmann::json::parse(configs.entity(entity, true).payload)["name"], "living room temp");
}

TEST(DiscoveryConfig, AnInputIsABinarySensorAndAnOutputASwitchWithItsCommandTopic) {
    const DiscoveryConfigs configs(siteSettings());
    const Publication input = configs.entity({"acme-io.porch", "door", "input", entityKindOf("input", "")}, false);
    EXPECT_EQ(input.topic, "homeassistant/binary_sensor/kelbrin_home/kelbrin_home_acme-io_porch_door_input/config");
    const auto inputConfig = nlohmann::json::parse(input.payload);
    EXPECT_EQ(inputConfig["payload_on"], "high");
    EXPECT_EQ(inputConfig["payload_off"], "low");
    // A binary sensor can only be read, so a command topic would make the config invalid.
    EXPECT_FALSE(inputConfig.contains("command_topic"));
    EXPECT_FALSE(inputConfig.contains("state_class"));

    const Publication output = configs.entity({"acme-io.porch", "lamp", "output", entityKindOf("output", "")}, false);
    EXPECT_EQ(output.topic, "homeassistant/switch/kelbrin_home/kelbrin_home_acme-io_porch_lamp_output/config");
    const auto outputConfig = nlohmann::json::parse(output.payload);
    EXPECT_EQ(outputConfig["command_topic"], "xpl/home/command/acme-io.porch/lamp/output");
    EXPECT_EQ(outputConfig["state_topic"], "xpl/home/state/acme-io.porch/lamp/output");
    // The words sent as commands and those read as states are the same, so a state published by
    // the bridge matches what the switch sent.
    for (const char* key : {"payload_on", "state_on"}) EXPECT_EQ(outputConfig[key], "high") << key;
    for (const char* key : {"payload_off", "state_off"}) EXPECT_EQ(outputConfig[key], "low") << key;
    EXPECT_FALSE(outputConfig.contains("device_class"));
}

TEST(DiscoveryConfig, TheBridgesOwnDeviceShowsItsConnection) {
    MqttSettings settings = siteSettings();
    // A space in the site shows both encodings again: my_home in ids, my%20home in topics. The
    // other prefix changes the discovery topic alone; the state topic still begins with xpl.
    settings.site = "my home";
    settings.discoveryPrefix = "ha";
    const Publication bridge = DiscoveryConfigs(settings).bridge();
    EXPECT_EQ(bridge.topic, "ha/binary_sensor/kelbrin_my_home/kelbrin_my_home_bridge/config");
    const auto config = nlohmann::json::parse(bridge.payload);
    EXPECT_EQ(config["state_topic"], "xpl/my%20home/status");
    EXPECT_EQ(config["device_class"], "connectivity");
    EXPECT_EQ(config["default_entity_id"], "binary_sensor.kelbrin_my_home_bridge");
    EXPECT_EQ(config["device"]["identifiers"], nlohmann::json::array({"kelbrin_my_home"}));
    EXPECT_EQ(config["o"], nlohmann::json({{"name", "kelbrin-mqtt"}, {"sw", KELBRIN_VERSION}}));
    // An application's device is joined to this one.
    const Publication entity = DiscoveryConfigs(settings).entity({"a-b.c", "d", "temp", entityKindOf("temp", "")}, false);
    // Must equal the identifier in the bridge's own config above, or Home Assistant cannot join
    // the two devices.
    EXPECT_EQ(nlohmann::json::parse(entity.payload)["device"]["via_device"], "kelbrin_my_home");
}

}  // namespace
