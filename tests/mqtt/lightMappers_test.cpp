// X10 and AC units behind their gateways as Home Assistant lights: what reports and commands to
// the gateway show, and what Home Assistant's commands send back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "homeAssistantTaking.h"

namespace {

using Json = nlohmann::json;
const std::string gateway = "acme-cm11.house";
// Topics of state keep the dot of the gateway's name, whereas entity ids turn it into an
// underscore.
const std::string x10State = "xpl/home/state/acme-cm11.house/";

// Defaults to a report by the gateway to everyone. The result holds "topic=payload" texts cut
// after the gateway's prefix, so configs and other gateways' states drop out.
std::vector<std::string> x10(HomeAssistant& homeAssistant, const std::string& body, const std::string& type = "xpl-trig",
                             const std::string& source = gateway, const std::string& target = "*") {
    return under(takeMessage(homeAssistant, type, source, target, "x10.basic", body), x10State);
}

// What one command of Home Assistant's led to: the xPL messages to send and the states to publish,
// both as text, or the fault that refused it.
struct Commanded {
    bool accepted;
    std::vector<std::string> messages;
    std::vector<std::string> states;
    std::string fault;
};

// The mapper fills the lists it is given, and these are turned into text for comparison. States
// are cut after "xpl/home/state/", so unlike those of x10() they still begin with the gateway's
// name.
Commanded command(HomeAssistant& homeAssistant, const std::string& topic, const std::string& payload) {
    std::vector<xpl::MessageParts> messages;
    std::vector<Publication> states;
    Commanded commanded;
    commanded.accepted = homeAssistant.command(topic, payload, messages, states, commanded.fault);
    commanded.messages = textsOf(messages);
    commanded.states = under(states, "xpl/home/state/");
    return commanded;
}

TEST(X10Mapper, AUnitReportedIsADimmableLightOfItsGatewayWithCommandTopics) {
    HomeAssistant homeAssistant(homeSite());
    // The unit is reported as A1, and the topics below have a1: the case of a report does not make
    // another unit.
    const auto publications = takeMessage(homeAssistant, "xpl-trig", gateway, "*", "x10.basic", "command=on\ndevice=A1\n");
    const std::string topic = "homeassistant/light/kelbrin_home/kelbrin_home_acme-cm11_house_a1_x10/config";
    ASSERT_FALSE(publications.empty());
    // The config comes before the states, so Home Assistant knows the entity when its values
    // arrive.
    ASSERT_EQ(publications[0].topic, topic);
    const Json config = Json::parse(publications[0].payload);
    EXPECT_EQ(config["name"], "a1");
    EXPECT_EQ(config["state_topic"], "xpl/home/state/acme-cm11.house/a1/x10");
    EXPECT_EQ(config["command_topic"], "xpl/home/command/acme-cm11.house/a1/x10");
    EXPECT_EQ(config["brightness_command_topic"], "xpl/home/command/acme-cm11.house/a1/x10/brightness");
    EXPECT_EQ(config["brightness_state_topic"], "xpl/home/state/acme-cm11.house/a1/x10/brightness");
    EXPECT_EQ(config["brightness_scale"], 255);
    EXPECT_EQ(config["on_command_type"], "brightness");
    EXPECT_EQ(config["payload_on"], "ON");
    EXPECT_EQ(config["payload_off"], "OFF");
    // A plain "on" carries no level and is taken as full brightness.
    EXPECT_EQ(under(publications, x10State), (std::vector<std::string>{"a1/x10=ON", "a1/x10/brightness=255"}));
}

// Each report in turn, and the states it gives: X10's dim and bright are steps from the level known.
TEST(X10Mapper, ReportsMoveTheLevelKnownAndAHouseCommandReachesEveryUnitOfTheHouse) {
    // One instance serves all the cases, so each starts from the levels left by those before it.
    // Moving or removing a row changes what later rows must expect.
    HomeAssistant homeAssistant(homeSite());
    // Levels are percentages, shown on a scale of 255. For a1, 100 dimmed by 40 is 60 %, or 153;
    // by 30 more it is 30 %, 76.5 rounded to 77; brightened by 10 it is 40 %, or 102. Dimming by
    // 100 reaches zero, which is OFF without a brightness. From off, brightening stops at 255,
    // while dimming a2 by 20 gives 80 %, or 204. A house command takes its letter from house or
    // from device: b1 is no known unit, yet b3 goes off.
    const struct {
        std::string body;
        std::vector<std::string> states;
    } cases[] = {
        {"command=on\ndevice=a1,A2,b3\n", {"a1/x10=ON", "a1/x10/brightness=255", "a2/x10=ON", "a2/x10/brightness=255", "b3/x10=ON", "b3/x10/brightness=255"}},
        {"command=dim\ndevice=a1\nlevel=40\n", {"a1/x10=ON", "a1/x10/brightness=153"}},
        {"command=dim\ndevice=a1\nlevel=30\n", {"a1/x10=ON", "a1/x10/brightness=77"}},
        {"command=bright\ndevice=a1\nlevel=10\n", {"a1/x10=ON", "a1/x10/brightness=102"}},
        {"command=dim\ndevice=a1\nlevel=100\n", {"a1/x10=OFF"}},
        // Off, a lamp module comes on at full before it brightens, whatever it was dimmed to.
        {"command=bright\ndevice=a1\nlevel=20\n", {"a1/x10=ON", "a1/x10/brightness=255"}},
        {"command=off\ndevice=a2\n", {"a2/x10=OFF"}},
        // Off, a lamp module comes on at full before it dims.
        {"command=dim\ndevice=a2\nlevel=20\n", {"a2/x10=ON", "a2/x10/brightness=204"}},
        {"command=all_units_off\nhouse=a\n", {"a1/x10=OFF", "a2/x10=OFF"}},
        {"command=all_lights_on\nhouse=A\n", {"a1/x10=ON", "a1/x10/brightness=255", "a2/x10=ON", "a2/x10/brightness=255"}},
        {"command=all_lights_off\ndevice=b1\n", {"b3/x10=OFF"}},
        // No unit of its own: nothing is announced.
        {"command=on\ndevice=q1,a0,a17,a01,\n", {}},
        {"command=status\ndevice=a1\n", {}},
        {"command=extended\ndevice=a1\n", {}},
    };
    // The body in the failure message tells which step of the sequence went wrong.
    for (const auto& test : cases) EXPECT_EQ(x10(homeAssistant, test.body), test.states) << test.body;
    // A command to the gateway is what the unit now does; one to everyone names no gateway.
    EXPECT_EQ(x10(homeAssistant, "command=on\ndevice=c1\n", "xpl-cmnd", "acme-remote.den", gateway),
              (std::vector<std::string>{"c1/x10=ON", "c1/x10/brightness=255"}));
    // The unit c1 was just made known, so an empty list shows that the message was not applied,
    // not that the unit was missing.
    EXPECT_EQ(x10(homeAssistant, "command=off\ndevice=c1\n", "xpl-cmnd", "acme-remote.den", "*"), std::vector<std::string>{});
}

TEST(X10Mapper, HomeAssistantsBrightnessIsTheRelativeStepFromTheLevelKnown) {
    HomeAssistant homeAssistant(homeSite());
    // The protocol given once in a report is remembered for the unit: the commands expected below
    // carry protocol=arc although Home Assistant never names it.
    x10(homeAssistant, "command=on\ndevice=a1\nprotocol=arc\n");
    x10(homeAssistant, "command=dim\ndevice=a1\nlevel=60\n");  // at 40 %
    const std::string topic = "xpl/home/command/acme-cm11.house/a1/x10";
    // The rows follow on from 40 %. Brightness 204 is 80 %, so the step is bright 40; 51 is 20 %,
    // so the step is dim 60. Asking for 51 again needs no message, but the state is still
    // published. For 128 from off, the unit first comes on at 100 % and then dims by 50.
    // Brightness 0 is an ordinary off, not a dim.
    const struct {
        std::string topic;
        std::string payload;
        std::vector<std::string> messages;
        std::vector<std::string> states;
    } cases[] = {
        {topic + "/brightness", "204", {"xpl-cmnd acme-cm11.house x10.basic command=bright device=a1 level=40 protocol=arc"},
         {"acme-cm11.house/a1/x10=ON", "acme-cm11.house/a1/x10/brightness=204"}},
        {topic + "/brightness", "51", {"xpl-cmnd acme-cm11.house x10.basic command=dim device=a1 level=60 protocol=arc"},
         {"acme-cm11.house/a1/x10=ON", "acme-cm11.house/a1/x10/brightness=51"}},
        {topic + "/brightness", "51", {}, {"acme-cm11.house/a1/x10=ON", "acme-cm11.house/a1/x10/brightness=51"}},
        {topic, "OFF", {"xpl-cmnd acme-cm11.house x10.basic command=off device=a1 protocol=arc"}, {"acme-cm11.house/a1/x10=OFF"}},
        // From off: on at full, then down to the level asked.
        {topic + "/brightness", "128", {"xpl-cmnd acme-cm11.house x10.basic command=on device=a1 protocol=arc",
                                        "xpl-cmnd acme-cm11.house x10.basic command=dim device=a1 level=50 protocol=arc"},
         {"acme-cm11.house/a1/x10=ON", "acme-cm11.house/a1/x10/brightness=128"}},
        {topic + "/brightness", "0", {"xpl-cmnd acme-cm11.house x10.basic command=off device=a1 protocol=arc"}, {"acme-cm11.house/a1/x10=OFF"}},
        {topic, "ON", {"xpl-cmnd acme-cm11.house x10.basic command=on device=a1 protocol=arc"},
         {"acme-cm11.house/a1/x10=ON", "acme-cm11.house/a1/x10/brightness=255"}},
    };
    for (const auto& test : cases) {
        const Commanded commanded = command(homeAssistant, test.topic, test.payload);
        // The fault is printed on failure, since a refused row would otherwise show just an empty
        // list of messages.
        EXPECT_TRUE(commanded.accepted) << commanded.fault;
        EXPECT_EQ(commanded.messages, test.messages) << test.payload;
        EXPECT_EQ(commanded.states, test.states) << test.payload;
    }
    // Each refusal has a fault of its own kind: ON and OFF are case-sensitive, a brightness must
    // be a number within 0 to 255, and a unit must have been announced before it can be commanded.
    const struct {
        std::string topic;
        std::string payload;
        std::string fault;
    } refused[] = {
        {topic, "on", "the payload must be ON or OFF"},
        {topic + "/brightness", "256", "the brightness must be 0 to 255"},
        {topic + "/brightness", "half", "the brightness must be 0 to 255"},
        {"xpl/home/command/acme-cm11.house/a9/x10", "ON", "no light or switch of that name is announced"},
        // The id of acme-cm11.house's unit, but another gateway's name.
        {"xpl/home/command/acme-cm11_house/a1/x10", "ON", "no light or switch of that name is announced"},
    };
    for (const auto& test : refused) {
        const Commanded commanded = command(homeAssistant, test.topic, test.payload);
        EXPECT_FALSE(commanded.accepted) << test.payload;
        EXPECT_EQ(commanded.fault, test.fault);
        // A refused command must leave nothing to send, even where the topic belongs to a known
        // unit.
        EXPECT_TRUE(commanded.messages.empty());
    }
}

TEST(AcMapper, AUnitIsALightWhosePresetLevelIsItsBrightnessAndAGroupCommandReachesEveryUnit) {
    HomeAssistant homeAssistant(homeSite());
    const std::string state = "xpl/home/state/acme-rfx.porch/";
    // The states are cut after the gateway's prefix, leaving the unit as address, dash and unit
    // number.
    const auto ac = [&](const std::string& body) {
        return under(takeMessage(homeAssistant, "xpl-trig", "acme-rfx.porch", "*", "ac.basic", body), state);
    };
    // The address is given with capitals here and in small letters below; both must lead to the
    // same entity.
    const auto first = takeMessage(homeAssistant, "xpl-trig", "acme-rfx.porch", "*", "ac.basic", "address=0x0123ABC\nunit=1\ncommand=on\n");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0].topic, "homeassistant/light/kelbrin_home/kelbrin_home_acme-rfx_porch_0x0123abc-1_ac/config");
    // Preset levels go from 0 to 15 and one step is 17 of 255, so level 5 is 85. The group command
    // brings unit 1 back at its preset 85, while unit 2, which never had one, comes on at 255.
    // Level 0 is OFF. The last three rows give nothing: a unit number of 16, an address that is
    // not hexadecimal and an unknown command.
    const struct {
        std::string body;
        std::vector<std::string> states;
    } cases[] = {
        {"address=0x0123abc\nunit=1\ncommand=preset\nlevel=5\n", {"0x0123abc-1/ac=ON", "0x0123abc-1/ac/brightness=85"}},
        {"address=0x0123abc\nunit=2\ncommand=off\n", {"0x0123abc-2/ac=OFF"}},
        {"address=0x0123abc\nunit=group\ncommand=on\n", {"0x0123abc-1/ac=ON", "0x0123abc-1/ac/brightness=85", "0x0123abc-2/ac=ON", "0x0123abc-2/ac/brightness=255"}},
        {"address=0x0123abc\nunit=1\ncommand=preset\nlevel=0\n", {"0x0123abc-1/ac=OFF"}},
        {"address=0x0123abc\nunit=16\ncommand=on\n", {}},
        {"address=nothex!\nunit=1\ncommand=on\n", {}},
        {"address=0x0123abc\nunit=1\ncommand=dance\n", {}},
    };
    for (const auto& test : cases) EXPECT_EQ(ac(test.body), test.states) << test.body;

    const std::string topic = "xpl/home/command/acme-rfx.porch/0x0123abc-1/ac";
    // Brightness is turned back into a preset: 128 / 17 is 7.5, sent as level 8. Brightness 1
    // would round to 0 and switch the light off, so it is sent as level 1.
    const struct {
        std::string topic;
        std::string payload;
        std::string message;
    } commands[] = {
        {topic, "ON", "xpl-cmnd acme-rfx.porch ac.basic address=0x0123abc unit=1 command=on"},
        {topic, "OFF", "xpl-cmnd acme-rfx.porch ac.basic address=0x0123abc unit=1 command=off"},
        {topic + "/brightness", "128", "xpl-cmnd acme-rfx.porch ac.basic address=0x0123abc unit=1 command=preset level=8"},
        {topic + "/brightness", "1", "xpl-cmnd acme-rfx.porch ac.basic address=0x0123abc unit=1 command=preset level=1"},
    };
    for (const auto& test : commands) {
        const Commanded commanded = command(homeAssistant, test.topic, test.payload);
        EXPECT_TRUE(commanded.accepted) << commanded.fault;
        // A single message is expected even for the 128 that follows OFF: unlike X10, the preset
        // needs no "on" before it.
        EXPECT_EQ(commanded.messages, std::vector<std::string>{test.message});
    }
}

// A flood of made-up units is announced up to the limit, and the rest counted, as readings are.
TEST(X10Mapper, AFloodOfMadeUpUnitsStopsAtTheEntityLimit) {
    HomeAssistant homeAssistant(homeSite());
    std::size_t configs = 0;
    // Ten units more than the limit, each one new, so that the overrun is known exactly.
    for (std::size_t at = 0; at < HomeAssistant::entityLimit + 10; ++at) {
        // A gateway has 16 houses of 16 units, so a new one is needed after 256. Without that,
        // names would repeat and the flood would end early.
        const std::string source = "acme-gw.g" + std::to_string(at / 256);
        // The house letter changes fastest: 17 gives 17 % 16 = 1, "b", and 1 + 1 = 2, so "b2". At
        // 256 it is "a1" again, under gateway g1.
        const std::string device = std::string(1, static_cast<char>('a' + at % 16)) + std::to_string(1 + at / 16 % 16);
        for (const Publication& publication : takeMessage(homeAssistant, "xpl-trig", source, "*", "x10.basic", "command=on\ndevice=" + device + "\n")) {
            // Counts discovery configs and leaves the states out; a unit has one config, so this
            // is the number of units announced.
            configs += publication.topic.starts_with("homeassistant/") ? 1 : 0;
        }
    }
    EXPECT_EQ(configs, HomeAssistant::entityLimit);
    // The units past the limit are counted, so they do not vanish without a trace.
    EXPECT_EQ(homeAssistant.counts().unannounced, 10u);
}

}  // namespace
