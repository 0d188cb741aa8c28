// The user's settings of single entities: how they are read, and what they change in what Home
// Assistant is told.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "homeAssistantTaking.h"
#include "tools/mqtt/settings.h"

namespace {

using Json = nlohmann::json;

// Adds the lines to the settings of homeSite() by way of the real reader, so a misspelled key
// fails the test with the reader's own error. That failure is not fatal: the test goes on with
// what was read.
MqttSettings withLines(const std::string& lines) {
    MqttSettings settings = homeSite();
    std::istringstream stream(lines);
    std::string error;
    EXPECT_TRUE(readMqttSettings(stream, "the.conf", "myhost", settings, error)) << error;
    return settings;
}

// A key is the word entity, the entity's unique id and the setting's name, joined by dots. The id
// has no dots of its own, because its reduction turns them into underscores.
TEST(EntitySettings, EachSettingIsRead) {
    const MqttSettings settings = withLines(
        "entity.kelbrin_home_acme-cm11_house_a1_x10.name = Hall lamp\n"
        "entity.kelbrin_home_acme-cm11_house_a1_x10.component = switch\n"
        "entity.kelbrin_home_acme-rfx_hall_0x5a_security.off_delay = 120\n"
        "entity.kelbrin_home_acme-meter_hall_hall_power.device_class = power\n"
        "entity.kelbrin_home_acme-meter_hall_hall_power.unit = kW\n"
        "entity.kelbrin_home_acme-meter_hall_hall_power.state_class = measurement\n"
        "entity.kelbrin_home_acme-ir_den_tv_remote.hidden = yes\n");
    // at() throws for an id that was not read, which fails the test instead of comparing with an
    // empty entry.
    const EntitySettings& lamp = settings.entities.at("kelbrin_home_acme-cm11_house_a1_x10");
    EXPECT_EQ(lamp.name, "Hall lamp");
    EXPECT_EQ(lamp.component, "switch");
    EXPECT_EQ(settings.entities.at("kelbrin_home_acme-rfx_hall_0x5a_security").offDelaySeconds, 120u);
    const EntitySettings& power = settings.entities.at("kelbrin_home_acme-meter_hall_hall_power");
    EXPECT_EQ(power.deviceClass, "power");
    EXPECT_EQ(power.unit, "kW");
    EXPECT_EQ(power.stateClass, "measurement");
    EXPECT_TRUE(settings.entities.at("kelbrin_home_acme-ir_den_tv_remote").hidden);
}

// The parsed payload of the first publication on the topic, or a null value when there is none.
Json configOf(const std::vector<Publication>& publications, const std::string& topic) {
    for (const Publication& publication : publications) {
        if (publication.topic == topic) return Json::parse(publication.payload);
    }
    return Json();
}

TEST(EntitySettings, TheyChangeWhatIsAnnouncedAndAHiddenEntityIsRemoved) {
    // The same kinds of settings as above, now seen through their effect. A gateway is added, and
    // a device class for a unit that is shown as a light.
    HomeAssistant homeAssistant(withLines(
        "entity.kelbrin_home_acme-cm11_house_a1_x10.name = Hall lamp\n"
        "entity.kelbrin_home_acme-cm11_house_a1_x10.component = switch\n"
        "entity.kelbrin_home_acme-rfx_hall_0x5a_security.off_delay = 120\n"
        "entity.kelbrin_home_acme-meter_hall_hall_power.device_class = power\n"
        "entity.kelbrin_home_acme-meter_hall_hall_power.unit = kW\n"
        "entity.kelbrin_home_acme-meter_hall_hall_power.state_class = total\n"
        "entity.kelbrin_home_acme-rfx_porch_0x0123abc-1_ac.gateway = ACME-RFX.Garden\n"
        "entity.kelbrin_home_acme-rfx_porch_0x0123abc-1_ac.device_class = outlet\n"
        "entity.kelbrin_home_acme-ir_den_tv_remote.hidden = yes\n"));
    // Removed at the start: the hidden entity's configs, and the unit's as a light.
    std::vector<std::string> removed;
    // An empty retained payload deletes what the broker keeps on the topic, and Home Assistant
    // then drops the entity.
    for (const Publication& publication : homeAssistant.announceAll()) {
        if (publication.payload.empty()) removed.push_back(publication.topic);
    }
    std::vector<std::string> expected;
    // The hidden entity may have been announced earlier as any of the five components, so all five
    // topics are cleared. The X10 unit is now a switch, so its former config as a light goes too:
    // six removals in all.
    for (const char* component : {"sensor", "binary_sensor", "switch", "light", "event"}) {
        expected.push_back(std::string("homeassistant/") + component + "/kelbrin_home/kelbrin_home_acme-ir_den_tv_remote/config");
    }
    // The place of insertion is of no account, as both lists are sorted before they are compared.
    expected.insert(expected.begin() + 3, "homeassistant/light/kelbrin_home/kelbrin_home_acme-cm11_house_a1_x10/config");
    std::sort(removed.begin(), removed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);

    const auto lamp = takeMessage(homeAssistant, "xpl-trig", "acme-cm11.house", "*", "x10.basic", "command=on\ndevice=a1\n");
    const Json asSwitch = configOf(lamp, "homeassistant/switch/kelbrin_home/kelbrin_home_acme-cm11_house_a1_x10/config");
    EXPECT_EQ(asSwitch["name"], "Hall lamp");
    EXPECT_EQ(asSwitch["state_on"], "ON");
    // A switch has no brightness, although the same unit as a light would have one.
    EXPECT_FALSE(asSwitch.contains("brightness_command_topic"));
    // under() gives the rest of the topic and the payload, joined by an equals sign.
    EXPECT_EQ(under(lamp, "xpl/home/state/"), std::vector<std::string>{"acme-cm11.house/a1/x10=ON"});
    // A switch is no light: all lights on leaves it.
    EXPECT_TRUE(under(takeMessage(homeAssistant, "xpl-trig", "acme-cm11.house", "*", "x10.basic", "command=all_lights_off\nhouse=a\n"),
                      "xpl/home/state/").empty());

    const auto motion = takeMessage(homeAssistant, "xpl-trig", "acme-rfx.hall", "*", "x10.security", "command=motion\ndevice=0x5a\n");
    // The delay is a JSON number of seconds here, although the settings file holds text.
    EXPECT_EQ(configOf(motion, "homeassistant/binary_sensor/kelbrin_home/kelbrin_home_acme-rfx_hall_0x5a_security/config")["off_delay"], 120);

    const auto power = takeMessage(homeAssistant, "xpl-trig", "acme-meter.hall", "*", "sensor.basic", "device=hall\ntype=power\ncurrent=1.5\n");
    const Json sensor = configOf(power, "homeassistant/sensor/kelbrin_home/kelbrin_home_acme-meter_hall_hall_power/config");
    // The reading names no unit, so kW comes from the settings; the state class total likewise
    // replaces the one that would go with power.
    EXPECT_EQ(sensor["unit_of_measurement"], "kW");
    EXPECT_EQ(sensor["state_class"], "total");

    // Its commands go to the gateway named; a light has no device class.
    const auto heardAtPorch = takeMessage(homeAssistant, "xpl-trig", "acme-rfx.porch", "*", "ac.basic", "address=0x0123abc\nunit=1\ncommand=on\n");
    EXPECT_FALSE(configOf(heardAtPorch, "homeassistant/light/kelbrin_home/kelbrin_home_acme-rfx_porch_0x0123abc-1_ac/config").contains("device_class"));
    std::vector<xpl::MessageParts> messages;
    std::vector<Publication> states;
    std::string fault;
    // The command topic still names the source that was heard, acme-rfx.porch; the gateway setting
    // changes just the target of the xPL message.
    ASSERT_TRUE(homeAssistant.command("xpl/home/command/acme-rfx.porch/0x0123abc-1/ac", "OFF", messages, states, fault)) << fault;
    // The device 0x0123abc-1 is split into address and unit again, and the gateway, written with
    // capitals in the settings, is addressed in lower case.
    EXPECT_EQ(textsOf(messages), std::vector<std::string>{"xpl-cmnd acme-rfx.garden ac.basic address=0x0123abc unit=1 command=off"});

    const auto hidden = takeMessage(homeAssistant, "xpl-trig", "acme-ir.den", "*", "remote.basic", "keys=play\ndevice=tv\n");
    // A hidden entity gives neither a config nor a state, and the reading is not counted as one
    // that could not be announced.
    EXPECT_TRUE(under(hidden, "homeassistant/").empty());
    EXPECT_TRUE(under(hidden, "xpl/home/state/").empty());
    EXPECT_EQ(homeAssistant.counts().unannounced, 0u);
}

}  // namespace
