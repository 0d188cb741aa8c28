// x10.security sensors and remotes, remote.basic keys and an X10 controller's commands to
// everyone, as Home Assistant binary sensors and events.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "homeAssistantTaking.h"

namespace {

using Json = nlohmann::json;
const std::string gateway = "acme-rfx.hall";

// The configs announced, by topic, and every state as "topic=payload", retained or not.
struct Taken {
    // Keyed by topic, so if one message publishes a config twice, the later one stays.
    std::map<std::string, Json> configs;
    std::vector<std::string> states;
    // Runs parallel to states: the flag at a place belongs to the state at the same place.
    std::vector<bool> retained;
};

// Feeds one message addressed to everyone and sorts what comes back. Publications that are neither
// configs nor states, such as availability, are left out of the result.
Taken take(HomeAssistant& homeAssistant, const std::string& schema, const std::string& body, const std::string& source = gateway,
           const std::string& type = "xpl-trig") {
    Taken taken;
    for (const Publication& publication : takeMessage(homeAssistant, type, source, "*", schema, body)) {
        if (publication.topic.starts_with("homeassistant/")) {
            taken.configs[publication.topic] = Json::parse(publication.payload);
        } else if (publication.topic.starts_with("xpl/home/state/")) {
            // "xpl/home/state/" is 15 characters long, so what remains begins with the source, as
            // in "acme-rfx.hall/0x5a/security=ON".
            taken.states.push_back(publication.topic.substr(15) + "=" + publication.payload);
            taken.retained.push_back(publication.retained);
        }
    }
    return taken;
}

// The start of a binary sensor's config topic, up to the device. The gateway's dot is an
// underscore here, as in its entity id.
const std::string configs = "homeassistant/binary_sensor/kelbrin_home/kelbrin_home_acme-rfx_hall_";

TEST(SecurityMapper, SensorsAreBinarySensorsOfTheirClassAndTamperAndBatteryDiagnosticsOfTheirDevice) {
    HomeAssistant homeAssistant(homeSite());
    // The rows share one instance, since some depend on what was learnt before: 0x5a is known as a
    // motion sensor when it says normal. The class comes from the command (motion, dark), else
    // from a word in the type ("DS10-door" gives door), else it is "opening". An empty class skips
    // the check of the config. A missing device or an unknown command gives no state.
    const struct {
        std::string body;
        std::string deviceClass;  // of the sensor's config, when one is announced
        std::vector<std::string> states;
    } cases[] = {
        {"command=motion\ndevice=0x5A\n", "motion", {"acme-rfx.hall/0x5a/security=ON"}},
        // A motion sensor stays one when it says normal.
        {"command=normal\ndevice=0x5a\n", "", {"acme-rfx.hall/0x5a/security=OFF"}},
        {"command=alert\ndevice=0x77\ntype=DS10-door\n", "door", {"acme-rfx.hall/0x77/security=ON"}},
        {"command=normal\ndevice=0x78\ntype=window\n", "window", {"acme-rfx.hall/0x78/security=OFF"}},
        {"command=alert\ndevice=0x79\n", "opening", {"acme-rfx.hall/0x79/security=ON"}},
        {"command=dark\ndevice=0x7a\n", "light", {"acme-rfx.hall/0x7a/security=OFF"}},
        {"command=normal\ndevice=0x77\ntamper=true\nlow-battery=false\n", "",
         {"acme-rfx.hall/0x77/security=OFF", "acme-rfx.hall/0x77/tamper=ON", "acme-rfx.hall/0x77/battery=OFF"}},
        {"command=alert\n", "", {}},
        {"command=bogus\ndevice=0x79\n", "", {}},
    };
    for (const auto& test : cases) {
        const Taken taken = take(homeAssistant, "x10.security", test.body);
        EXPECT_EQ(taken.states, test.states) << test.body;
        if (test.deviceClass.empty()) continue;
        // "acme-rfx.hall/" is 14 characters long and the next four are the device, "0x5a". A new
        // row with a class needs a device of four characters as well.
        const std::string device = taken.states[0].substr(14, 4);
        const Json config = taken.configs.contains(configs + device + "_security/config") ? taken.configs.at(configs + device + "_security/config") : Json();
        EXPECT_EQ(config["device_class"], test.deviceClass) << test.body;
        EXPECT_EQ(config["payload_on"], "ON");
        // Home Assistant turns a sensor with off_delay back to off by itself after that many
        // seconds. Other classes must not have it, or an open door would soon show as closed.
        EXPECT_EQ(config.contains("off_delay"), test.deviceClass == "motion") << test.body;
        if (test.deviceClass == "motion") {
            EXPECT_EQ(config["off_delay"], SecurityMapper::motionSeconds);
        }
    }
    // Another sensor whose name reduces to the same id is skipped and counted, not taken for it.
    take(homeAssistant, "x10.security", "command=alert\ndevice=door.1\n");
    // Both door.1 and door_1 become door_1 in an id. The first keeps it, and the second must not
    // move the first one's state.
    EXPECT_TRUE(take(homeAssistant, "x10.security", "command=normal\ndevice=door_1\n").states.empty());
    // The count is 1 even after the rejected rows above, so it stands for the clash of names and
    // not for messages that could not be read.
    EXPECT_EQ(homeAssistant.counts().skipped, 1u);
    // Saying tamper=false is enough to announce the tamper entity; it need not wait for an alarm.
    const Json tamper = take(homeAssistant, "x10.security", "command=alert\ndevice=0x90\ntamper=false\n").configs[configs + "0x90_tamper/config"];
    EXPECT_EQ(tamper["device_class"], "tamper");
    EXPECT_EQ(tamper["entity_category"], "diagnostic");
    EXPECT_EQ(tamper["name"], "0x90 tamper");
}

TEST(SecurityMapper, AKeyFobIsAnEventOfItsCommandsPublishedOnceAndNotRetained) {
    HomeAssistant homeAssistant(homeSite());
    const Taken taken = take(homeAssistant, "x10.security", "command=ARM-AWAY\ndevice=0xc1\n");
    const Json config = taken.configs.at("homeassistant/event/kelbrin_home/kelbrin_home_acme-rfx_hall_0xc1_remote/config");
    // The whole list is announced at the first press, with the command in small letters, although
    // one command has been seen. That is why the later panic needs no new config.
    EXPECT_EQ(config["event_types"], Json({"arm-home", "arm-away", "disarm", "panic", "lights-on", "lights-off"}));
    EXPECT_EQ(config["state_topic"], "xpl/home/state/acme-rfx.hall/0xc1/remote");
    EXPECT_EQ(taken.states, std::vector<std::string>{R"(acme-rfx.hall/0xc1/remote={"event_type":"arm-away"})"});
    // A retained event would be delivered again whenever Home Assistant subscribes, and look like
    // another press.
    EXPECT_EQ(taken.retained, std::vector<bool>{false});
    EXPECT_TRUE(take(homeAssistant, "x10.security", "command=panic\ndevice=0xc1\n").configs.empty());
}

TEST(RemoteMapper, KeysAreEventTypesOfTheRemoteAndZoneAddedAsTheyAreFirstPressed) {
    HomeAssistant homeAssistant(homeSite());
    const std::string remote = "homeassistant/event/kelbrin_home/kelbrin_home_acme-ir_den_tv-lounge_remote/config";
    // The list of types grows in order of first use, and the config is published again whole when
    // it does. "Play" and "play" are one key, so the second row brings no config. Keys sent
    // together are one event, joined as "ctrl+a".
    const struct {
        std::string body;
        std::vector<std::string> eventTypes;  // of the config published again, if one is
        std::string state;
    } cases[] = {
        {"keys=Play\ndevice=tv\nzone=lounge\n", {"play"}, R"(acme-ir.den/tv-lounge/remote={"event_type":"play"})"},
        {"keys=play\ndevice=tv\nzone=lounge\n", {}, R"(acme-ir.den/tv-lounge/remote={"event_type":"play"})"},
        {"keys=ctrl,a\ndevice=tv\nzone=lounge\n", {"play", "ctrl+a"}, R"(acme-ir.den/tv-lounge/remote={"event_type":"ctrl+a"})"},
    };
    for (const auto& test : cases) {
        const Taken taken = take(homeAssistant, "remote.basic", test.body, "acme-ir.den");
        EXPECT_EQ(taken.states, std::vector<std::string>{test.state}) << test.body;
        EXPECT_EQ(taken.retained, std::vector<bool>{false});
        // The config must be there exactly when a key was new; a repeated key still gives its
        // event.
        EXPECT_EQ(taken.configs.contains(remote), !test.eventTypes.empty()) << test.body;
        if (!test.eventTypes.empty()) {
            EXPECT_EQ(taken.configs.at(remote)["event_types"], Json(test.eventTypes));
        }
    }
    // Without a device or zone the remote is called "remote", which gives the topic its doubled
    // name.
    EXPECT_EQ(take(homeAssistant, "remote.basic", "keys=1\n", "acme-ir.den").states,
              std::vector<std::string>{R"(acme-ir.den/remote/remote={"event_type":"1"})"});
    // A message without keys says nothing was pressed, so no event comes of it.
    EXPECT_TRUE(take(homeAssistant, "remote.basic", "device=tv\n", "acme-ir.den").states.empty());
    // More keys than a remote has are not followed.
    for (std::size_t key = 0; key < RemoteMapper::mostKeys + 5; ++key) take(homeAssistant, "remote.basic", "keys=k" + std::to_string(key) + "\n", "acme-ir.flood");
    // The limit was filled by k0 and those after it, so a further key gives neither an event nor a
    // longer list in the config.
    const Taken past = take(homeAssistant, "remote.basic", "keys=last\n", "acme-ir.flood");
    EXPECT_TRUE(past.states.empty());
    EXPECT_TRUE(past.configs.empty());
}

TEST(RemoteMapper, AnX10ControllersCommandsToEveryoneAreEventsOfTheController) {
    HomeAssistant homeAssistant(homeSite());
    // With no gateway as target, the sender is the one followed. Two units in one message give two
    // events, in the order named.
    const Taken taken = take(homeAssistant, "x10.basic", "command=on\ndevice=b2,b3\n", "acme-x10.remote", "xpl-cmnd");
    EXPECT_EQ(taken.states, (std::vector<std::string>{R"(acme-x10.remote/x10/remote={"event_type":"b2-on"})",
                                                     R"(acme-x10.remote/x10/remote={"event_type":"b3-on"})"}));
    // The config kept lists both types, so neither event arrives with a type that was not
    // announced.
    EXPECT_EQ(taken.configs.begin()->second["event_types"], Json({"b2-on", "b3-on"}));
    // Its command is a sign of life: its events are available before its heartbeat.
    HomeAssistant fresh(homeSite());
    // A fresh instance is needed because the first has already heard from this controller.
    EXPECT_EQ(under(takeMessage(fresh, "xpl-cmnd", "acme-x10.remote", "*", "x10.basic", "command=on\ndevice=b2\n"), "xpl/home/availability/"),
              std::vector<std::string>{"acme-x10.remote=online"});
    // A house command names no unit, so its event type has the house letter in place of the unit.
    EXPECT_EQ(take(homeAssistant, "x10.basic", "command=all_units_off\nhouse=b\n", "acme-x10.remote", "xpl-cmnd").states,
              std::vector<std::string>{R"(acme-x10.remote/x10/remote={"event_type":"b-all_units_off"})"});
}

}  // namespace
