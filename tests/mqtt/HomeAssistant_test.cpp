// What the messages of a site become for Home Assistant, one message at a time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/mqtt/homeAssistant/HomeAssistant.h"

namespace {

using namespace std::chrono_literals;

// The clock's epoch. Heartbeats and expiries below are given as offsets from it, so hours of
// silence can be tested without waiting.
const HomeAssistant::Clock::time_point start{};

// Only the site and the switch are set; the other settings keep their defaults, and the expected
// topics are written with that in mind.
MqttSettings siteSettings() {
    MqttSettings settings;
    settings.site = "home";
    settings.homeAssistant = true;
    return settings;
}

// Holds the parsed message for one scope and gives it back with release() at the end. Keep it a
// local and do not copy it: the copy's destructor would call release() again on the same pointer.
// The pointer is null when parse() gives no message, so check it before use.
struct Message {
    explicit Message(const std::string& text) : message(xpl::xplMsg::parse(text.c_str())) {}
    ~Message() {
        if (message) message->release();
    }
    xpl::xplMsg* message;
};

// Builds the text of an xPL message, parses it and hands it to homeAssistant.take(). The body goes
// in front of the closing brace as it stands, so its last line must end in a newline, as in
// "device=hall\ntype=temp\n".
std::vector<Publication> take(HomeAssistant& homeAssistant, const std::string& schema, const std::string& body,
                              const std::string& source = "acme-meter.hall", const std::string& type = "xpl-trig",
                              HomeAssistant::Clock::time_point now = start) {
    const Message read(type + "\n{\nhop=1\nsource=" + source + "\ntarget=*\n}\n" + schema + "\n{\n" + body + "}\n");
    EXPECT_NE(read.message, nullptr) << body;
    // EXPECT_NE records a failure but goes on, and an ASSERT cannot stand in a function that
    // returns a value, so null is tested again here before the dereference.
    return read.message ? homeAssistant.take(*read.message, now) : std::vector<Publication>{};
}

// Beside collecting the topics in their order, this checks that each publication is retained, so a
// test that compares topics through it checks retention too.
std::vector<std::string> topicsOf(const std::vector<Publication>& publications) {
    std::vector<std::string> topics;
    for (const Publication& publication : publications) {
        EXPECT_TRUE(publication.retained) << publication.topic;
        topics.push_back(publication.topic);
    }
    return topics;
}

// In the id the dot of acme-meter.hall has become an underscore, while the state and availability
// topics keep it. Site, source, device and type all go into the id, which keeps equal device names
// of different applications apart.
const std::string hallTemp = "homeassistant/sensor/kelbrin_home/kelbrin_home_acme-meter_hall_hall_temp/config";
const std::string hallHumidity = "homeassistant/sensor/kelbrin_home/kelbrin_home_acme-meter_hall_hall_humidity/config";

TEST(HomeAssistant, AReadingIsAnnouncedOnceAndItsStateAndAttributesFollowEveryMessage) {
    HomeAssistant homeAssistant(siteSettings());
    // The first reading yields four publications in a fixed order: config, availability, state,
    // attributes. Device, type and current go into the topic and the state; what is left of the
    // body, here units and lowest, becomes the attributes.
    const auto first = take(homeAssistant, "sensor.basic", "device=hall\ntype=temp\ncurrent=21.5\nunits=C\nlowest=-5\n");
    // The reading is a sign of life: its application is online before its first heartbeat.
    ASSERT_EQ(topicsOf(first), (std::vector<std::string>{hallTemp, "xpl/home/availability/acme-meter.hall",
                                                         "xpl/home/state/acme-meter.hall/hall/temp",
                                                         "xpl/home/state/acme-meter.hall/hall/temp/attributes"}));
    EXPECT_EQ(first[1].payload, "online");
    EXPECT_EQ(first[2].payload, "21.5");
    // The attributes keep the order of the body, and their values stay strings: -5 is "-5" here,
    // not a JSON number.
    EXPECT_EQ(first[3].payload, R"({"units":"C","lowest":"-5"})");

    // xpl-stat reads as well; no attributes, no second config.
    const auto second = take(homeAssistant, "sensor.basic", "device=hall\ntype=temp\ncurrent=22\n", "acme-meter.hall", "xpl-stat");
    // One publication is left: the entity is announced, its application is online already, and the
    // body holds nothing beyond device, type and current.
    ASSERT_EQ(topicsOf(second), std::vector<std::string>{"xpl/home/state/acme-meter.hall/hall/temp"});
    EXPECT_EQ(second[0].payload, "22");
    // A command is no reading, nor another schema.
    EXPECT_TRUE(take(homeAssistant, "sensor.basic", "device=hall\ntype=temp\ncurrent=1\n", "acme-meter.hall", "xpl-cmnd").empty());
    EXPECT_TRUE(take(homeAssistant, "sensor.request", "device=hall\ntype=temp\ncurrent=1\n").empty());
    // A value cut at its commas is published whole.
    const auto cut = take(homeAssistant, "sensor.basic", "device=note\ntype=generic\ncurrent=21,5\n");
    // The device is new, so its config comes first. With no further keys there are no attributes,
    // which leaves the state as the last publication.
    EXPECT_EQ(cut.back().payload, "21,5");
}

// A numeric sensor takes numbers alone, whatever its first value was; a text sensor takes any.
TEST(HomeAssistant, ANumericSensorIsSentNumbersAloneAndATextSensorAnyText) {
    HomeAssistant homeAssistant(siteSettings());
    // The cases run in order on one HomeAssistant, and the repeated devices depend on it: alarm
    // starts with 0 and must still take "armed", while wind starts with the refused NNE and must
    // still take 22.5.
    const struct {
        const char* body;
        const char* state;  // null: none published
    } cases[] = {
        {"device=alarm\ntype=status\ncurrent=0\n", "0"},
        {"device=alarm\ntype=status\ncurrent=armed\n", "armed"},
        {"device=mode\ntype=generic\ncurrent=on\nunits=mode\n", "on"},
        {"device=hall\ntype=temp\ncurrent=21.5\n", "21.5"},
        {"device=hall\ntype=temp\ncurrent=n/a\n", nullptr},
        {"device=wind\ntype=direction\ncurrent=NNE\n", nullptr},
        {"device=wind\ntype=direction\ncurrent=22.5\n", "22.5"},
    };
    // A running total, since counts() is not reset between cases: it stands at 1 after "n/a" and
    // at 2 after "NNE".
    std::uint64_t notNumbers = 0;
    for (const auto& test : cases) {
        const auto publications = take(homeAssistant, "sensor.basic", test.body);
        std::vector<std::string> states;
        for (const Publication& publication : publications) {
            // Configs and availability lie outside the state prefix, but attributes lie below it,
            // so they are dropped by their ending. Without that, the units of the device "mode"
            // would count as a second state.
            if (publication.topic.starts_with("xpl/home/state/") && !publication.topic.ends_with("/attributes")) {
                states.push_back(publication.payload);
            }
        }
        if (!test.state) ++notNumbers;
        EXPECT_EQ(states, test.state ? std::vector<std::string>{test.state} : std::vector<std::string>{}) << test.body;
        EXPECT_EQ(homeAssistant.counts().notNumbers, notNumbers) << test.body;
    }
}

TEST(HomeAssistant, ASecondTypeOfADeviceNamesBothByDeviceAndType) {
    HomeAssistant homeAssistant(siteSettings());
    take(homeAssistant, "sensor.basic", "device=hall\ntype=temp\ncurrent=21.5\n");
    const auto second = take(homeAssistant, "sensor.basic", "device=hall\ntype=humidity\ncurrent=40\n");
    // The config of temp again with its longer name, the config of humidity, and the state of
    // humidity. Nothing on availability, because the application is online since the first
    // reading.
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(topicsOf({second[0], second[1]}), (std::vector<std::string>{hallTemp, hallHumidity}));
    EXPECT_EQ(nlohmann::json::parse(second[0].payload)["name"], "hall temp");
    EXPECT_EQ(nlohmann::json::parse(second[1].payload)["name"], "hall humidity");
    // The same device of another application is another entity of another device.
    const auto other = take(homeAssistant, "sensor.basic", "device=hall\ntype=temp\ncurrent=3\n", "acme-meter.attic");
    // A single type is known for this source, so the short name is enough; the two types of
    // acme-meter.hall do not count here.
    EXPECT_EQ(nlohmann::json::parse(other[0].payload)["name"], "hall");
}

TEST(HomeAssistant, HomeAssistantsBirthAsksForEveryConfigOnce) {
    HomeAssistant homeAssistant(siteSettings());
    // Before any reading there is still one config, that of the bridge itself. It also accounts
    // for the extra one in the sizes expected later.
    EXPECT_EQ(topicsOf(homeAssistant.announceAll()),
              std::vector<std::string>{"homeassistant/binary_sensor/kelbrin_home/kelbrin_home_bridge/config"});
    take(homeAssistant, "sensor.basic", "device=hall\ntype=temp\ncurrent=21.5\n");
    take(homeAssistant, "sensor.basic", "device=hall\ntype=humidity\ncurrent=40\n");
    const auto all = homeAssistant.announceAll();
    ASSERT_EQ(all.size(), 3u);
    // Humidity stands before temp although it was heard after it, so the order is not that of
    // arrival.
    EXPECT_EQ(all[1].topic, hallHumidity);
    EXPECT_EQ(nlohmann::json::parse(all[2].payload)["name"], "hall temp");
    // Topic and payload must both match: "offline" on the same topic is no birth, nor is "online"
    // on the bridge's own status topic.
    EXPECT_TRUE(homeAssistant.isBirth("homeassistant/status", "online"));
    EXPECT_FALSE(homeAssistant.isBirth("homeassistant/status", "offline"));
    EXPECT_FALSE(homeAssistant.isBirth("xpl/home/status", "online"));
}

TEST(HomeAssistant, AReadingThatNamesNoEntityIsSkippedAndCounted) {
    HomeAssistant homeAssistant(siteSettings());
    const std::string longType(130, 't');
    // The order matters for the last two cases: "a b" takes the id first, so "a/b", which would
    // get the same one, is refused. The doubled long type has 261 characters and names no entity,
    // while 100 characters do. The literal with the umlaut is split after \xbc because the c of
    // "che" is a hex digit and would be read into the escape.
    const struct {
        std::string body;
        bool mapped;
    } cases[] = {
        {"type=temp\ncurrent=1\n", false},
        {"device=hall\ncurrent=1\n", false},
        {"device=hall\ntype=temp\n", false},
        {"device=hall\ntype=temp\ncurrent=\n", false},
        {"device=\ntype=temp\ncurrent=1\n", false},
        {"device=hall\ntype=" + longType + "," + longType + "\ncurrent=1\n", false},
        {"device=K\xc3\xbc" "che/1 +#\ntype=temp\ncurrent=1\n", true},
        {"device=hall\ntype=" + longType.substr(0, 100) + "\ncurrent=1\n", true},
        // Names that differ only in what an id cannot hold would share one id.
        {"device=a b\ntype=temp\ncurrent=1\n", true},
        {"device=a/b\ntype=temp\ncurrent=1\n", false},
    };
    std::uint64_t skipped = 0;
    for (const auto& test : cases) {
        const auto publications = take(homeAssistant, "sensor.basic", test.body);
        if (!test.mapped) ++skipped;
        EXPECT_EQ(publications.empty(), !test.mapped) << test.body;
        EXPECT_EQ(homeAssistant.counts().skipped, skipped) << test.body;
        for (const Publication& publication : publications) {
            // The length is passed because the set contains a NUL, at which a plain literal would
            // end. MQTT reserves + and # as wildcards for subscriptions and allows none of the
            // three in a published topic.
            EXPECT_EQ(publication.topic.find_first_of(std::string("+#\0", 3)), std::string::npos) << publication.topic;
            // Only configs carry a JSON object with a unique_id; a state such as "1" has none to
            // look up.
            if (!publication.topic.ends_with("/config")) continue;
            const auto config = nlohmann::json::parse(publication.payload);
            const std::string id = config["unique_id"];
            EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"),
                      std::string::npos) << id;
            EXPECT_LE(id.size(), HomeAssistant::longestId);
        }
    }
}

TEST(HomeAssistant, PastTheLimitNewEntitiesAreNotAnnouncedNorTheirStatesPublished) {
    HomeAssistant homeAssistant(siteSettings());
    for (std::size_t at = 0; at < HomeAssistant::entityLimit; ++at) {
        // The first message gives config, availability and state, hence 3. The later ones come
        // from the same application, which is online by then, so config and state remain.
        ASSERT_EQ(take(homeAssistant, "sensor.basic", "device=d" + std::to_string(at) + "\ntype=count\ncurrent=1\n").size(), at == 0 ? 3u : 2u);
    }
    // The units would give an attributes topic as well, so the empty result shows that neither
    // config, state nor attributes get out for an entity past the limit.
    const auto past = take(homeAssistant, "sensor.basic", "device=more\ntype=count\ncurrent=1\nunits=pulses\n");
    EXPECT_EQ(topicsOf(past), std::vector<std::string>{});
    EXPECT_EQ(homeAssistant.counts().unannounced, 1u);
    // An entity announced before still has its states.
    EXPECT_EQ(topicsOf(take(homeAssistant, "sensor.basic", "device=d7\ntype=count\ncurrent=2\n")),
              std::vector<std::string>{"xpl/home/state/acme-meter.hall/d7/count"});
    // The entities within the limit and the bridge's own config; the refused device is not among
    // them.
    EXPECT_EQ(homeAssistant.announceAll().size(), HomeAssistant::entityLimit + 1);
}

TEST(HomeAssistant, HeartbeatsAndGoodbyesMakeAnApplicationOnlineAndOffline) {
    HomeAssistant homeAssistant(siteSettings());
    for (const char* schema : {"hbeat.app", "config.app"}) {
        const auto online = take(homeAssistant, schema, "interval=1\nport=50000\nremote-ip=127.0.0.1\n", "acme-a.b");
        ASSERT_EQ(online.size(), 2u) << schema;
        EXPECT_EQ(online[1].topic, "xpl/home/availability/acme-a.b/interval");
        EXPECT_EQ(online[1].payload, "1");
        EXPECT_EQ(online[0].topic, "xpl/home/availability/acme-a.b");
        EXPECT_EQ(online[0].payload, "online");
        // Twice the interval of 1 minute has passed. This also clears the way for the next schema:
        // were the application still online, its heartbeat would publish nothing and the size of 2
        // above would not hold.
        EXPECT_EQ(homeAssistant.expire(start + 2min).size(), 1u);
    }
    for (const char* schema : {"hbeat.end", "config.end"}) {
        // Each round needs a fresh heartbeat, since a goodbye is published only for an application
        // that is followed, and the round before ended with one.
        take(homeAssistant, "hbeat.app", "interval=1\nport=50000\nremote-ip=127.0.0.1\n", "acme-a.b");
        const auto offline = take(homeAssistant, schema, "interval=1\n", "acme-a.b");
        ASSERT_EQ(offline.size(), 1u) << schema;
        EXPECT_EQ(offline[0].payload, "offline");
        // Only an application followed is said to be offline: a goodbye costs nothing otherwise.
        EXPECT_TRUE(take(homeAssistant, schema, "interval=1\n", "acme-a.b").empty()) << schema;
        EXPECT_TRUE(take(homeAssistant, schema, "interval=1\n", "acme-ghost.never").empty()) << schema;
    }
}

TEST(HomeAssistant, AnIntervalOutOfRangeIsTheLongestOrTheShortest) {
    // Too large a number counts as 65535 minutes, also when it does not fit in 32 bits, as
    // 99999999999. A negative number or no number at all counts as one minute, so the application
    // lasts 2.
    const struct {
        const char* interval;
        std::chrono::minutes lasts;
    } cases[] = {{"2147483647", 2 * 65535min}, {"99999999999", 2 * 65535min}, {"-5", 2min}, {"x", 2min}};
    for (const auto& test : cases) {
        // A new HomeAssistant for each case, so that the single expiry counted below can only be
        // that of the interval under test.
        HomeAssistant homeAssistant(siteSettings());
        ASSERT_EQ(take(homeAssistant, "hbeat.app", std::string("interval=") + test.interval + "\n", "acme-a.b").size(), 2u);
        // One second before the limit nothing may expire, and at the limit it must; the pair pins
        // the exact time.
        EXPECT_TRUE(homeAssistant.expire(start + test.lasts - 1s).empty()) << test.interval;
        EXPECT_EQ(homeAssistant.expire(start + test.lasts).size(), 1u) << test.interval;
    }
}

TEST(HomeAssistant, WhatAnEarlierRunLeftOnlineIsFollowedAndGoesOfflineInTime) {
    HomeAssistant homeAssistant(siteSettings());
    // The result tells whether the topic is one of this site's availability topics, not whether
    // the application is followed: "offline" gives true as well, but leaves nothing to expire.
    EXPECT_TRUE(homeAssistant.takeKeptAvailability("xpl/home/availability/acme-ghost.one", "online", start));
    EXPECT_TRUE(homeAssistant.takeKeptAvailability("xpl/home/availability/acme-ghost.two", "offline", start));
    EXPECT_TRUE(homeAssistant.takeKeptAvailability("xpl/home/availability/acme-%2Bodd.x", "online", start));
    EXPECT_FALSE(homeAssistant.takeKeptAvailability("xpl/other/availability/acme-ghost.one", "online", start));
    EXPECT_FALSE(homeAssistant.takeKeptAvailability("xpl/home/state/acme-ghost.one/a/temp", "online", start));
    // No interval was kept beside these topics, so the default of 5 minutes holds and they last
    // twice that.
    EXPECT_TRUE(homeAssistant.expire(start + 10min - 1s).empty());
    const auto gone = homeAssistant.expire(start + 10min);
    ASSERT_EQ(gone.size(), 2u);
    // The level was decoded when it was taken and is encoded again for publishing: %2B stands for
    // a plus sign, which a topic must not contain.
    EXPECT_EQ(gone[0].topic, "xpl/home/availability/acme-%2Bodd.x");
    EXPECT_EQ(gone[1].topic, "xpl/home/availability/acme-ghost.one");
    EXPECT_EQ(gone[1].payload, "offline");
}

// What the broker keeps of the publications: the last payload of each retained topic.
void keep(std::map<std::string, std::string>& broker, const std::vector<Publication>& publications) {
    for (const Publication& publication : publications) {
        if (publication.retained) broker[publication.topic] = publication.payload;
    }
}

// An application of a 1-minute interval that died while no bridge ran, and one of 30 minutes that
// lives on: the next run follows each with its own interval, from what the broker kept.
TEST(HomeAssistant, AfterARestartEachApplicationKeepsItsOwnIntervalFromWhatTheBrokerKept) {
    const std::string heartbeat = "port=50000\nremote-ip=127.0.0.1\n";
    std::map<std::string, std::string> broker;
    {
        // The scope ends this bridge before the second one is made, so the broker map is all that
        // passes from one run to the next.
        HomeAssistant first(siteSettings());
        keep(broker, take(first, "hbeat.app", "interval=1\n" + heartbeat, "acme-meter.short"));
        keep(broker, take(first, "hbeat.app", "interval=30\n" + heartbeat, "acme-meter.long"));
    }
    EXPECT_EQ(broker["xpl/home/availability/acme-meter.short/interval"], "1");
    EXPECT_EQ(broker["xpl/home/availability/acme-meter.long/interval"], "30");
    const auto restart = start + 3h;
    HomeAssistant second(siteSettings());
    // The map is sorted, so a source's "online" is handed over before its interval, whose topic is
    // the same with a longer end. The time given is that of the restart, and the silence is
    // counted from there, not from the last heartbeat three hours earlier.
    for (const auto& [topic, payload] : broker) EXPECT_TRUE(second.takeKeptAvailability(topic, payload, restart)) << topic;
    // The live one answers the bridge's request for heartbeats at once.
    EXPECT_TRUE(take(second, "hbeat.app", "interval=30\n" + heartbeat, "acme-meter.long", "xpl-stat", restart + 1s).empty());
    EXPECT_TRUE(second.expire(restart + 2min - 1s).empty());
    const auto gone = second.expire(restart + 2min);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].topic, "xpl/home/availability/acme-meter.short");
    EXPECT_EQ(gone[0].payload, "offline");
    // The other is never offline while its heartbeats come every 30 minutes.
    for (int beat = 1; beat <= 6; ++beat) {
        const auto at = restart + 1s + beat * 30min;
        // Checked before the heartbeat of the same moment is taken, so 30 minutes of silence have
        // passed, half of the hour allowed.
        EXPECT_TRUE(second.expire(at).empty()) << beat;
        take(second, "hbeat.app", "interval=30\n" + heartbeat, "acme-meter.long", "xpl-stat", at);
    }
    // The last heartbeat came at beat 6; one hour after it, twice 30 minutes, the application goes
    // offline after all.
    EXPECT_EQ(second.expire(restart + 1s + 6 * 30min + 1h).size(), 1u);
}

// Anyone may publish under the availability topics: only a level that can name an xPL source,
// as the bridge publishes them, is followed; the rest are counted.
TEST(HomeAssistant, OnlyAvailabilityLevelsThatCanNameAnXplSourceAreFollowed) {
    HomeAssistant homeAssistant(siteSettings());
    const std::string root = "xpl/home/availability/";
    // The longest source xPL allows: 8 characters of vendor, 8 of device and 16 of instance. One
    // character more in the instance, or 9 in the vendor or device, is refused below.
    const std::string longest = "abcdefgh-abcdefgh.abcdefghijklmnop";
    // A further hyphen, as in acme-my-dev.x, belongs to the device, since the vendor ends at the
    // first one. Capitals, an empty part, a bad escape and a further level are refused.
    const struct {
        std::string level;
        bool followed;
    } cases[] = {
        {"acme-a.b", true},
        {longest, true},
        {"acme-my-dev.x", true},
        {longest + "q", false},
        {"abcdefghi-a.b", false},
        {"a-abcdefghi.b", false},
        {"ACME-a.b", false},
        {"acme.b", false},
        {"acme-b", false},
        {"-a.b", false},
        {"a-.b", false},
        {"a-b.", false},
        {std::string(60'000, 'x'), false},
        {"%zz", false},
        {"a-b.c/d", false},
    };
    std::uint64_t refused = 0;
    for (const auto& test : cases) {
        // A refused level still gives true, because the topic is an availability topic all the
        // same; only the counter tells the two apart. The message is cut to 40 characters for the
        // sake of the level with 60,000.
        EXPECT_TRUE(homeAssistant.takeKeptAvailability(root + test.level, "online", start)) << test.level.substr(0, 40);
        if (!test.followed) ++refused;
        EXPECT_EQ(homeAssistant.counts().refusedAvailability, refused) << test.level.substr(0, 40);
    }
    // An interval of a source is taken, an odd payload ignored, a level of no source refused.
    EXPECT_TRUE(homeAssistant.takeKeptAvailability(root + "acme-a.b/interval", "1", start));
    EXPECT_TRUE(homeAssistant.takeKeptAvailability(root + "acme-my-dev.x/interval", "soon", start));
    EXPECT_TRUE(homeAssistant.takeKeptAvailability(root + "ACME-a.b/interval", "1", start));
    // Only the ACME level adds to the count. The payload "soon" is passed over without being
    // counted, as its source is a proper one.
    EXPECT_EQ(homeAssistant.counts().refusedAvailability, refused + 1);
    EXPECT_FALSE(homeAssistant.takeKeptAvailability("xpl/home/status", "online", start));
    const auto first = homeAssistant.expire(start + 2min);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].topic, root + "acme-a.b");
    // The two others followed, the longest name and acme-my-dev.x, still have the default of 5
    // minutes: "soon" changed nothing.
    EXPECT_EQ(homeAssistant.expire(start + 10min).size(), 2u);
}

TEST(HomeAssistant, HighOrLowOnACommandTopicIsAControlBasicForTheApplication) {
    HomeAssistant homeAssistant(siteSettings());
    // The levels after command are source, device and type. They are decoded on the way into the
    // message, so lamp%201 arrives as "lamp 1".
    const std::string topic = "xpl/home/command/acme-relay.porch/lamp%201/output";
    EXPECT_TRUE(homeAssistant.isCommandTopic(topic));
    EXPECT_FALSE(homeAssistant.isCommandTopic("xpl/home/send"));
    xpl::MessageParts parts;
    std::string fault;
    ASSERT_TRUE(homeAssistant.commandParts(topic, "low", parts, fault)) << fault;
    EXPECT_EQ(parts.type, "xpl-cmnd");
    EXPECT_EQ(parts.source, "");
    EXPECT_EQ(parts.target, "acme-relay.porch");
    EXPECT_EQ(parts.schema, "control.basic");
    EXPECT_EQ(parts.body, (std::vector<std::pair<std::string, std::string>>{
                              {"device", "lamp 1"}, {"type", "output"}, {"current", "low"}}));
    // The payload must match exactly: another case or a trailing newline is refused, not trimmed
    // or folded.
    for (const char* payload : {"bogus", "", "HIGH", "high\n", "on"}) {
        EXPECT_FALSE(homeAssistant.commandParts(topic, payload, parts, fault)) << payload;
        EXPECT_EQ(fault, "the payload must be high or low");
    }
    // The device level is missing here. The payload is a good one, so the fault can only be about
    // the topic.
    EXPECT_FALSE(homeAssistant.commandParts("xpl/home/command/acme-relay.porch/output", "high", parts, fault));
    EXPECT_EQ(fault, "not <source>/<device>/output");
}

}  // namespace
