// kelbrin-mqtt for Home Assistant, with a real broker: a site with its hub, the bridge and xPL
// applications, and what a Home Assistant subscribed to the broker would read and may send.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "brokerSites.h"
#include "tools/mqtt/homeAssistant/HomeAssistant.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// A broadcast xPL message. The body must end with a line end of its own, because the closing brace
// follows it directly.
std::string message(const std::string& type, const std::string& source, const std::string& schema,
                    const std::string& body) {
    return type + "\n{\nhop=1\nsource=" + source + "\ntarget=*\n}\n" + schema + "\n{\n" + body + "}\n";
}

// One message as a subscriber printed it: the retain flag, the topic and the payload.
struct Line {
    bool retained;
    std::string topic;
    std::string payload;
};

// mosquitto_sub's lines in the form "%r %t %p".
std::vector<Line> linesOf(const std::string& output) {
    std::vector<Line> lines;
    std::istringstream stream(output);
    std::string text;
    while (std::getline(stream, text)) {
        // The search starts behind the flag and its space: "1 a/b 21.5" gives the topic a/b and
        // the payload 21.5. Later spaces belong to the payload. A payload of several lines is read
        // line by line, and a continuation line is skipped when it has no space from its third
        // character on.
        const std::size_t space = text.find(' ', 2);
        if (text.size() < 3 || space == std::string::npos) continue;
        lines.push_back({text[0] == '1', text.substr(2, space - 2), text.substr(space + 1)});
    }
    return lines;
}

// What the keys of a discovery config may be, from Home Assistant's MQTT discovery
// documentation: their JSON kinds, and the components that need them.
struct ConfigKey {
    const char* key;
    // Compared exactly: number_unsigned refuses a negative number, a fraction and a number written
    // as a string.
    Json::value_t kind;
    std::vector<std::string> requiredBy;  // "*": every component
    std::vector<std::string> allowedIn;   // empty: every component
};
// expectValidConfig() uses the table both ways: a required key that is absent fails, and so does a
// key that is not listed. A key newly published by the bridge therefore has to be entered here,
// with the components that may carry it.
const ConfigKey configKeys[] = {
    {"name", Json::value_t::string, {"*"}, {}},
    {"unique_id", Json::value_t::string, {"*"}, {}},
    {"default_entity_id", Json::value_t::string, {"*"}, {}},
    {"state_topic", Json::value_t::string, {"sensor", "binary_sensor", "event"}, {}},
    {"json_attributes_topic", Json::value_t::string, {}, {}},
    {"availability", Json::value_t::array, {}, {}},
    {"availability_mode", Json::value_t::string, {}, {}},
    {"device", Json::value_t::object, {"*"}, {}},
    {"o", Json::value_t::object, {"*"}, {}},
    {"device_class", Json::value_t::string, {}, {}},
    {"unit_of_measurement", Json::value_t::string, {}, {"sensor"}},
    {"state_class", Json::value_t::string, {}, {"sensor"}},
    {"entity_category", Json::value_t::string, {}, {}},
    {"command_topic", Json::value_t::string, {"switch", "light"}, {"switch", "light"}},
    {"payload_on", Json::value_t::string, {"binary_sensor", "switch"}, {"binary_sensor", "switch", "light"}},
    {"payload_off", Json::value_t::string, {"binary_sensor", "switch"}, {"binary_sensor", "switch", "light"}},
    // The light's default schema, with a brightness.
    {"brightness_command_topic", Json::value_t::string, {}, {"light"}},
    {"brightness_state_topic", Json::value_t::string, {}, {"light"}},
    {"brightness_scale", Json::value_t::number_unsigned, {}, {"light"}},
    {"on_command_type", Json::value_t::string, {}, {"light"}},
    {"off_delay", Json::value_t::number_unsigned, {}, {"binary_sensor"}},
    {"event_types", Json::value_t::array, {"event"}, {"event"}},
    {"state_on", Json::value_t::string, {"switch"}, {"switch"}},
    {"state_off", Json::value_t::string, {"switch"}, {"switch"}},
};
// The whole topic must match, so an id with a character outside the class fails, and so does any
// other discovery prefix. The groups are the component and the object id.
const std::regex configTopic("homeassistant/(sensor|binary_sensor|switch|light|event)/[a-zA-Z0-9_-]+/([a-zA-Z0-9_-]+)/config");
const std::regex idPattern("[a-zA-Z0-9_-]+");

// An empty list names no component. For allowedIn, where empty means every component, the caller
// tests for that first.
bool names(const std::vector<std::string>& components, const std::string& component) {
    return std::find(components.begin(), components.end(), "*") != components.end() ||
           std::find(components.begin(), components.end(), component) != components.end();
}

// A topic to publish on or to read from must not hold a wildcard or a NUL. The length 3 is given
// because the string would otherwise end before the NUL.
bool isTopic(const Json& value) {
    return value.is_string() && !value.get<std::string>().empty() &&
           value.get<std::string>().find_first_of(std::string("+#\0", 3)) == std::string::npos;
}

// Home Assistant's sensor tables as data (data/README.md): for each device class the units it
// accepts, exactly, and the state classes it allows.
const Json& sensorTables() {
    // Read at the first use and kept for the rest of the run.
    static const Json tables = [] {
        std::ifstream file(KELBRIN_SENSOR_UNITS);
        return Json::parse(file, nullptr, false);
    }();
    return tables;
}

bool lists(const Json& list, const Json& entry) { return std::find(list.begin(), list.end(), entry) != list.end(); }

// A sensor's device class, unit and state class as Home Assistant takes them together.
void expectAcceptedSensorKind(const Json& config, const std::string& payload) {
    const std::string stateClass = config.value("state_class", "");
    // Without a device class there is no table entry to check against, and diagnostic entities are
    // left out of the check. What remains is that a state class, if present, is one of these
    // three.
    if (!config.contains("device_class") || config.value("entity_category", "") == "diagnostic") {
        EXPECT_TRUE(stateClass.empty() || stateClass == "measurement" || stateClass == "total" || stateClass == "total_increasing")
            << payload;
        return;
    }
    if (config.contains("payload_on")) return;  // a binary sensor's or a switch's class
    const Json& classes = sensorTables()["device_classes"];
    const std::string deviceClass = config["device_class"];
    ASSERT_TRUE(classes.contains(deviceClass)) << payload;
    // An absent unit is looked up as JSON null, so a class may go without a unit only where its
    // list holds null.
    EXPECT_TRUE(lists(classes[deviceClass]["units"], config.contains("unit_of_measurement") ? config["unit_of_measurement"] : Json()))
        << payload;
    EXPECT_TRUE(lists(classes[deviceClass]["state_classes"], stateClass)) << payload;
}

// Every fault of a config published on the topic, for Home Assistant's discovery.
void expectValidConfig(const std::string& topic, const std::string& payload) {
    // ASSERT leaves just this function, so the tests call it inside ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(topic, parts, configTopic)) << topic;
    const std::string component = parts[1];
    // With exceptions off, text that is not JSON gives a value that is no object, and the next
    // line reports it with the payload.
    const Json config = Json::parse(payload, nullptr, false);
    ASSERT_TRUE(config.is_object()) << payload;
    // The first pass goes from the table to the config and finds missing, mistyped and misplaced
    // keys; the second goes from the config to the table and finds unknown ones.
    for (const ConfigKey& key : configKeys) {
        const bool present = config.contains(key.key);
        EXPECT_TRUE(present || !names(key.requiredBy, component)) << component << " needs " << key.key << ": " << payload;
        if (!present) continue;
        EXPECT_EQ(config[key.key].type(), key.kind) << key.key << ": " << payload;
        EXPECT_TRUE(key.allowedIn.empty() || names(key.allowedIn, component)) << key.key << " in a " << component;
    }
    for (const auto& [key, value] : config.items()) {
        const bool known = std::any_of(std::begin(configKeys), std::end(configKeys), [&](const ConfigKey& k) { return key == k.key; });
        EXPECT_TRUE(known) << "unknown key " << key << " in " << payload;
    }
    const std::string id = config.value("unique_id", "");
    EXPECT_TRUE(std::regex_match(id, idPattern)) << id;
    EXPECT_FALSE(config.contains("object_id")) << "deprecated, and ignored from Home Assistant 2026.4";
    // For the hall temperature this is sensor.kelbrin_A_acme-meter_hall_hall_temp: the component,
    // a dot and the unique id.
    EXPECT_EQ(config.value("default_entity_id", ""), component + "." + id);
    EXPECT_EQ(parts[2], id) << "the object id of the topic";
    for (const char* key : {"state_topic", "json_attributes_topic", "command_topic", "brightness_command_topic", "brightness_state_topic"}) {
        if (config.contains(key)) {
            EXPECT_TRUE(isTopic(config[key])) << key << ": " << payload;
        }
    }
    if (config.contains("availability")) {
        EXPECT_EQ(config.value("availability_mode", ""), "all");
        // With the mode all, Home Assistant shows the entity as available when every topic listed
        // says so, hence each one has to be usable.
        for (const Json& entry : config["availability"]) EXPECT_TRUE(entry.is_object() && isTopic(entry["topic"])) << payload;
    }
    // The origin that Home Assistant's discovery log names.
    EXPECT_EQ(config.value("o", Json()), Json({{"name", "kelbrin-mqtt"}, {"sw", KELBRIN_VERSION}})) << payload;
    const Json& device = config["device"];
    ASSERT_TRUE(device.is_object());
    ASSERT_TRUE(device["identifiers"].is_array() && !device["identifiers"].empty()) << payload;
    for (const Json& identifier : device["identifiers"]) EXPECT_TRUE(identifier.is_string());
    EXPECT_TRUE(device["name"].is_string());
    ASSERT_NO_FATAL_FAILURE(expectAcceptedSensorKind(config, payload));
}

// Runs whole sites against a real broker. monitors[i] and bridges[i] belong to site i. Tests send
// xPL through a monitor, read the broker with mosquitto_sub and read the bridge's messages from
// its terminal; a test may replace a bridge by stopping it and assigning a new one.
class HomeAssistantTest : public ::testing::Test {
protected:
    // Site A with its hub, an xPL application that hears everything there, the broker and the
    // bridge, known to the hub.
    void startSite(const std::vector<std::string>& names = {"A"}, const std::vector<std::string>& settings = {"homeassistant = yes\n"}) {
        // The order matters: links before the broker, the broker before the bridges, and at each
        // site the monitor before the bridge, so that the monitor is there to hear the bridge's
        // heartbeat.
        network = std::make_unique<BrokerNetwork>(names);
        ASSERT_TRUE(network->ready) << "cannot make the test's network namespaces (root needed)";
        broker = std::make_unique<Broker>(*network->brokerSide, network->folder + "/broker");
        ASSERT_TRUE(broker->start()) << "mosquitto does not start";
        for (std::size_t at = 0; at < names.size(); ++at) {
            monitors.push_back(site(at).monitor());
            ASSERT_TRUE(monitors[at]) << site(at).silentHub();
            // settings needs one entry for each name, an empty one for a bridge with its defaults.
            bridges.push_back(startBridge(at, settings[at]));
            ASSERT_TRUE(said(*bridges[at], "Connected to the MQTT broker", 20'000)) << shownErrors(*bridges[at], 0);
            // Until the hub has heard this heartbeat it does not pass messages on to the bridge,
            // and a reading sent by a test would be lost.
            ASSERT_TRUE(awaitBridgeHeartbeat(*monitors[at], 10'000)) << "the hub does not relay to the bridge";
        }
    }

    Site& site(std::size_t at = 0) { return *network->sites[at]; }

    // The bridge itself, its events on a terminal: signals reach it and no other process.
    std::unique_ptr<HubProcess> startBridge(std::size_t at, const std::string& settings) {
        // The file is written again at each start, so a restarted bridge can get other settings
        // while the broker's port stays the same.
        const std::string file = site(at).writeSettings(broker->port(), settings);
        return std::make_unique<HubProcess>(bridgeCommand({"--config", file}),
                                            site(at).ns.get(), site(at).environment(), ErrorsTo::terminal);
    }

    static bool said(HubProcess& bridge, const std::string& text, int timeoutMilliseconds) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
        // Looks through all that this process has written, so an earlier message counts too. A
        // restarted bridge is a new process with no text yet, which makes waiting for its
        // connection reliable.
        while (shownErrors(bridge, 100).find(text) == std::string::npos) {
            if (Clock::now() >= deadline) return false;
        }
        return true;
    }

    // Takes datagrams from the monitor's queue until one holds the text. The ones before it are
    // gone afterwards, so a test waits for messages in the order in which they are sent.
    static std::optional<std::string> awaitText(const UdpClient& monitor, const std::string& text, int timeoutMilliseconds) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
        while (Clock::now() < deadline) {
            const auto datagram = monitor.receive(100);
            if (datagram && datagram->bytes.find(text) != std::string::npos) return datagram->bytes;
        }
        return std::nullopt;
    }

    // The hub learns the bridge from its heartbeat, not from the request for heartbeats that the
    // bridge sends first.
    static bool awaitBridgeHeartbeat(const UdpClient& monitor, int timeoutMilliseconds) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
        while (Clock::now() < deadline) {
            const auto datagram = monitor.receive(100);
            // Both parts are needed: the source alone would match the request for heartbeats too,
            // and the schema alone another application's heartbeat. The braces around the schema
            // keep it from matching text within a body.
            if (datagram && datagram->bytes.find("source=kelbrin-mqtt.") != std::string::npos &&
                datagram->bytes.find("}\nhbeat.app\n{") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // The monitor's socket speaks for any application: the source is what the message says. The
    // site's monitor must exist already.
    void sendAtSite(const std::string& text, std::size_t at = 0) { monitors[at]->sendTo(text, "127.0.0.1", 3865); }

    // What the broker keeps under the filter now, by topic.
    std::map<std::string, std::string> retained(const std::string& filter) const {
        // The later -W replaces the 30 s of subscribe(), and a count of 100,000 is far more than a
        // test keeps, so a reading ends after about two seconds. Tests that need many topics read
        // them in one call for this reason.
        auto reader = broker->subscribe(filter, 100'000, {"--retained-only", "-W", "2", "-F", "%r %t %p"});
        std::map<std::string, std::string> kept;
        for (const Line& line : linesOf(reader->finish(10'000).output)) kept[line.topic] = line.payload;
        return kept;
    }

    // The payload kept on the topic once it is the one awaited, within ten seconds.
    bool awaitRetained(const std::string& topic, const std::string& payload) const {
        // Five readings of about two seconds each make the ten seconds. A topic with nothing kept
        // is simply absent from the map.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto kept = retained(topic);
            if (kept.contains(topic) && kept.at(topic) == payload) return true;
        }
        return false;
    }

    // A subscriber of what is published from now on, for the given seconds.
    std::unique_ptr<HubProcess> listen(const std::string& filter, int seconds, const std::vector<std::string>& alsoFilters = {}) const {
        // -R leaves out what the broker had kept before the subscription, so a test sees just what
        // its own steps cause. Call this before the step to be observed; the later finish() waits
        // for the seconds to run out.
        std::vector<std::string> options{"-R", "-W", std::to_string(seconds), "-F", "%r %t %p"};
        for (const std::string& also : alsoFilters) options.insert(options.end(), {"-t", also});
        auto listener = broker->subscribe(filter, 100'000, options);
        // mosquitto_sub has subscribed once it runs a moment.
        usleep(500'000);
        return listener;
    }

    Json awaitConfig(const std::string& topic) const;

    // Members are destroyed from the last to the first: bridges and monitors, then the broker, and
    // the network with its namespaces at the end. Keep this order, since the broker refers to a
    // namespace of the network.
    std::unique_ptr<BrokerNetwork> network;
    std::unique_ptr<Broker> broker;
    std::vector<std::unique_ptr<UdpClient>> monitors;
    std::vector<std::unique_ptr<HubProcess>> bridges;
};

const std::string hallTemp = "homeassistant/sensor/kelbrin_A/kelbrin_A_acme-meter_hall_hall_temp/config";
const std::string bridgeConfig = "homeassistant/binary_sensor/kelbrin_A/kelbrin_A_bridge/config";

TEST_F(HomeAssistantTest, ATemperatureIsAnnouncedOnceWithItsStateAndAttributesAndAgainWhenHomeAssistantStarts) {
    ASSERT_NO_FATAL_FAILURE(startSite());
    // Units and the two extremes are extra items; they come back below as attributes, as strings
    // and in the order sent.
    sendAtSite(message("xpl-trig", "acme-meter.hall", "sensor.basic",
                       "device=hall\ntype=temp\ncurrent=21.5\nunits=C\nlowest=-10\nhighest=40\n"));
    ASSERT_TRUE(awaitRetained("xpl/A/state/acme-meter.hall/hall/temp", "21.5"));
    EXPECT_EQ(retained("xpl/A/state/acme-meter.hall/hall/temp/attributes")["xpl/A/state/acme-meter.hall/hall/temp/attributes"],
              R"({"units":"C","lowest":"-10","highest":"40"})");
    // The filter takes the whole discovery tree, so a config too many would be counted as well.
    const auto configs = retained("homeassistant/#");
    ASSERT_EQ(configs.size(), 2u) << "the bridge's config and the sensor's";
    ASSERT_TRUE(configs.contains(hallTemp));
    ASSERT_TRUE(configs.contains(bridgeConfig));
    for (const auto& [topic, payload] : configs) ASSERT_NO_FATAL_FAILURE(expectValidConfig(topic, payload));
    const Json config = Json::parse(configs.at(hallTemp));
    EXPECT_EQ(config["name"], "hall");
    EXPECT_EQ(config["device_class"], "temperature");
    EXPECT_EQ(config["unit_of_measurement"], "\u00b0C");
    EXPECT_EQ(config["state_class"], "measurement");
    EXPECT_EQ(config["state_topic"], "xpl/A/state/acme-meter.hall/hall/temp");
    // The sensor's device points to the bridge's, by the very identifier that the bridge's own
    // config carries.
    EXPECT_EQ(config["device"]["via_device"], Json::parse(configs.at(bridgeConfig))["device"]["identifiers"][0]);
    EXPECT_EQ(config["availability"][0]["topic"], "xpl/A/status");
    EXPECT_EQ(config["availability"][1]["topic"], "xpl/A/availability/acme-meter.hall");

    // A second reading changes the state and announces nothing.
    auto configsSent = listen("homeassistant/#", 4);
    // An xpl-stat this time, and without units: the entity is known already, so neither leads to a
    // new config.
    sendAtSite(message("xpl-stat", "acme-meter.hall", "sensor.basic", "device=hall\ntype=temp\ncurrent=22\n"));
    EXPECT_TRUE(awaitRetained("xpl/A/state/acme-meter.hall/hall/temp", "22"));
    EXPECT_EQ(configsSent->finish(10'000).output, "");

    // Home Assistant started again: every config once more.
    configsSent = listen("homeassistant/+/+/+/config", 4);
    // What Home Assistant itself publishes when it has started. The filter above takes configs
    // alone, as homeassistant/# would catch this message too.
    ASSERT_TRUE(broker->publish("homeassistant/status", "online"));
    const auto again = linesOf(configsSent->finish(10'000).output);
    ASSERT_EQ(again.size(), 2u);
    std::map<std::string, std::string> republished;
    for (const Line& line : again) republished[line.topic] = line.payload;
    // Topics and payloads must be equal to the first ones to the letter, with nothing added by the
    // second reading.
    EXPECT_EQ(republished, configs);
}

TEST_F(HomeAssistantTest, TheBirthTopicIsHomeAssistantsWhateverTheDiscoveryPrefix) {
    // In the first case the prefix is changed and the birth topic stays at its default. In the
    // second a birth topic is set, and the default one must then have no effect.
    const struct {
        const char* settings;
        const char* birth;
        const char* notBirth;
    } cases[] = {
        {"homeassistant = yes\ndiscovery_prefix = ha\n", "homeassistant/status", "ha/status"},
        {"homeassistant = yes\ndiscovery_prefix = ha\nbirth_topic = hass/started\n", "hass/started", "homeassistant/status"},
    };
    ASSERT_NO_FATAL_FAILURE(startSite());
    for (const auto& test : cases) {
        // The bridge of startSite(), or of the case before, makes room for one with this case's
        // settings.
        bridges[0]->signal(stopRequest());
        bridges[0]->finish(10'000);
        bridges[0] = startBridge(0, test.settings);
        ASSERT_TRUE(said(*bridges[0], "Connected to the MQTT broker", 20'000)) << shownErrors(*bridges[0], 0);
        // The bridge publishes its own config after it has said so, later still on a slow machine
        // or under Wine: the birth itself is heard too, and only what follows it counts.
        auto configsSent = listen("ha/+/+/+/config", 3, {test.birth, test.notBirth});
        // The other topic is used before and after the birth, with a second between them. If the
        // bridge reacted to it, the last one would cause a second config behind the birth.
        ASSERT_TRUE(broker->publish(test.notBirth, "online"));
        usleep(1'000'000);
        ASSERT_TRUE(broker->publish(test.birth, "online"));
        usleep(1'000'000);
        ASSERT_TRUE(broker->publish(test.notBirth, "online"));
        // The bridge's own config, once: for the birth alone.
        auto lines = linesOf(configsSent->finish(10'000).output);
        const auto birth = std::find_if(lines.begin(), lines.end(), [&](const Line& line) { return line.topic == test.birth; });
        ASSERT_NE(birth, lines.end()) << "the birth was not heard";
        // Drops everything up to and including the birth, above all the config that the bridge
        // sends at its start.
        lines.erase(lines.begin(), birth + 1);
        std::erase_if(lines, [&](const Line& line) { return line.topic == test.notBirth; });
        // One config is left, the answer to the birth.
        ASSERT_EQ(lines.size(), 1u) << test.settings;
        EXPECT_EQ(lines[0].topic, "ha/binary_sensor/kelbrin_A/kelbrin_A_bridge/config");
    }
}

TEST_F(HomeAssistantTest, WithoutItTheBridgePublishesNothingForHomeAssistant) {
    // Site A has Home Assistant switched on beside it, so anything that A published in B's name
    // would show up as well.
    ASSERT_NO_FATAL_FAILURE(startSite({"A", "B"}, {"homeassistant = yes\n", ""}));
    auto everything = listen("#", 4);
    // The last argument sends this at site B, through B's own monitor.
    sendAtSite(message("xpl-trig", "acme-meter.hall", "sensor.basic", "device=hall\ntype=temp\ncurrent=21.5\n"), 1);
    sendAtSite(message("xpl-stat", "acme-meter.hall", "hbeat.app", "interval=5\nport=50000\nremote-ip=127.0.0.1\n"), 1);
    // A raw xPL message covers several lines. Those after the first hold no space here, so
    // linesOf() drops them and each message counts once.
    const auto lines = linesOf(everything->finish(10'000).output);
    std::vector<std::string> fromB;
    for (const Line& line : lines) {
        // Discovery topics do not begin with xpl/B/, but a config would carry B's ids in its
        // payload.
        if (line.topic.starts_with("xpl/B/") || line.payload.find("kelbrin_B") != std::string::npos) fromB.push_back(line.topic);
    }
    // B's own raw and JSON topics of the two messages, and nothing else.
    EXPECT_EQ(fromB, (std::vector<std::string>{"xpl/B/raw/xpl-trig/acme-meter.hall/sensor.basic",
                                               "xpl/B/json/xpl-trig/acme-meter.hall/sensor.basic",
                                               "xpl/B/raw/xpl-stat/acme-meter.hall/hbeat.app",
                                               "xpl/B/json/xpl-stat/acme-meter.hall/hbeat.app"}));
    // Without Home Assistant B keeps nothing on the broker, not even a status.
    for (const auto& [topic, payload] : retained("#")) EXPECT_FALSE(topic.starts_with("xpl/B/")) << topic;
}

TEST_F(HomeAssistantTest, AnOutputSwitchSendsHighOrLowToItsApplicationAndRefusesAnythingElse) {
    ASSERT_NO_FATAL_FAILURE(startSite());
    // The type output is what makes this a switch; the value high shows that the application is
    // there and gives its first state.
    sendAtSite(message("xpl-stat", "acme-relay.porch", "sensor.basic", "device=lamp\ntype=output\ncurrent=high\n"));
    const std::string switchConfig = "homeassistant/switch/kelbrin_A/kelbrin_A_acme-relay_porch_lamp_output/config";
    std::map<std::string, std::string> configs;
    // Each reading takes about two seconds, so this waits some ten seconds for the config.
    for (int attempt = 0; attempt < 5 && !configs.contains(switchConfig); ++attempt) configs = retained("homeassistant/switch/#");
    ASSERT_TRUE(configs.contains(switchConfig));
    ASSERT_NO_FATAL_FAILURE(expectValidConfig(switchConfig, configs[switchConfig]));
    const std::string commandTopic = Json::parse(configs[switchConfig])["command_topic"];
    EXPECT_EQ(commandTopic, "xpl/A/command/acme-relay.porch/lamp/output");

    ASSERT_TRUE(broker->publish(commandTopic, "low"));
    const auto command = awaitText(*monitors[0], "control.basic", 10'000);
    ASSERT_TRUE(command);
    // Compared in full: the command goes to the one application and not to all, with the device
    // and type that the topic names. The source is written with a small a, while the topics keep
    // the site's capital A.
    EXPECT_EQ(*command, "xpl-cmnd\n{\nhop=1\nsource=kelbrin-mqtt.a\ntarget=acme-relay.porch\n}\ncontrol.basic\n{\n"
                        "device=lamp\ntype=output\ncurrent=low\n}\n");

    // Two rounds with one mistake each: a payload that is neither high nor low on the right topic,
    // then a good payload on a topic that ends in input.
    for (const char* topicAndPayload : {"bogus", "topic"}) {
        const bool badPayload = std::string(topicAndPayload) == "bogus";
        const std::string topic = badPayload ? commandTopic : "xpl/A/command/acme-relay.porch/lamp/input";
        ASSERT_TRUE(broker->publish(topic, badPayload ? "bogus" : "high"));
        const std::string refusal = "Refused a message sent to \"" + topic + "\": " +
                                    (badPayload ? "the payload must be high or low" : "not <source>/<device>/output");
        EXPECT_TRUE(said(*bridges[0], refusal, 10'000)) << shownErrors(*bridges[0], 0);
    }
    // Both refusals have been reported by now, so a command sent in spite of them would already be
    // under way; 1.5 s are enough to see it.
    EXPECT_FALSE(awaitText(*monitors[0], "control.basic", 1500)) << "a refused command went out";
}

TEST_F(HomeAssistantTest, AnApplicationIsOnlineFromItsHeartbeatAndTheBridgeOfflineWhenItStopsOrIsKilled) {
    ASSERT_NO_FATAL_FAILURE(startSite());
    EXPECT_TRUE(awaitRetained("xpl/A/status", "online"));
    const std::string availability = "xpl/A/availability/acme-meter.hall";
    // A heartbeat puts the application online, and its hbeat.end below takes it offline at once,
    // without waiting for the interval to pass.
    sendAtSite(message("xpl-stat", "acme-meter.hall", "hbeat.app", "interval=1\nport=50000\nremote-ip=127.0.0.1\n"));
    EXPECT_TRUE(awaitRetained(availability, "online"));
    sendAtSite(message("xpl-stat", "acme-meter.hall", "hbeat.end", "interval=1\nport=50000\nremote-ip=127.0.0.1\n"));
    EXPECT_TRUE(awaitRetained(availability, "offline"));

    // Killed, it says nothing: the broker publishes its last will.
    bridges[0]->signal(SIGKILL);
    bridges[0]->finish(5000);
    EXPECT_TRUE(awaitRetained("xpl/A/status", "offline"));
    // The new run has to replace the offline that the last will left on the broker.
    bridges[0] = startBridge(0, "homeassistant = yes\n");
    EXPECT_TRUE(awaitRetained("xpl/A/status", "online"));
    // Stopped, it says so itself.
    bridges[0]->signal(stopRequest());
    // An orderly stop ends with exit code 0, which also shows that the bridge had not failed
    // before.
    EXPECT_EQ(bridges[0]->finish(10'000).exitCode, 0);
    EXPECT_TRUE(awaitRetained("xpl/A/status", "offline"));
}

TEST_F(HomeAssistantTest, AnIntervalOutOfRangeKeepsItsApplicationOnlineAndAStrangersGoodbyePublishesNothing) {
    ASSERT_NO_FATAL_FAILURE(startSite());
    // The largest signed 32-bit number, in minutes: as seconds it would no longer fit in 32 bits,
    // and a wrapped value could expire the application at once.
    sendAtSite(message("xpl-stat", "acme-meter.long", "hbeat.app", "interval=2147483647\nport=50000\nremote-ip=127.0.0.1\n"));
    // Fifty applications say goodbye that were not heard before. If each left an offline, anyone
    // could fill the broker with topics.
    for (int at = 0; at < 50; ++at) {
        sendAtSite(message("xpl-stat", "acme-ghost.g" + std::to_string(at), "hbeat.end", "interval=5\nport=50000\nremote-ip=127.0.0.1\n"));
    }
    // Behind the others: once its state is kept, the bridge has taken them all.
    sendAtSite(message("xpl-trig", "acme-meter.fence", "sensor.basic", "device=last\ntype=temp\ncurrent=9\n"));
    ASSERT_TRUE(awaitRetained("xpl/A/state/acme-meter.fence/last/temp", "9"));
    // Leaves time for a wrong expiry to reach the broker before its state is read.
    usleep(1'500'000);
    const auto kept = retained("xpl/A/availability/#");
    // at() throws when the topic is absent, so a missing availability fails the test too.
    EXPECT_EQ(kept.at("xpl/A/availability/acme-meter.long"), "online");
    for (const auto& [topic, payload] : kept) EXPECT_EQ(topic.find("acme-ghost"), std::string::npos) << topic;
    bridges[0]->signal(stopRequest());
    EXPECT_EQ(bridges[0]->finish(10'000).exitCode, 0) << shownErrors(*bridges[0], 0);
}

TEST_F(HomeAssistantTest, WhileTheBrokerIsAwayAtMostTheQueueLimitOfRetainedTopicsWaitAndTheRestAreCounted) {
    // A small limit, so that a few dozen readings overflow the queue.
    ASSERT_NO_FATAL_FAILURE(startSite({"A"}, {"homeassistant = yes\nqueue_limit = 10\n"}));
    // What the bridge announces at its start goes out after it says it is connected: once the broker
    // holds the bridge's own config, nothing of the start is left to wait with the readings.
    bool announced = false;
    // Up to five readings of about two seconds each.
    for (int attempt = 0; attempt < 5 && !announced; ++attempt) announced = retained(bridgeConfig).contains(bridgeConfig);
    ASSERT_TRUE(announced) << "the bridge's config never reached the broker";
    broker->stop();
    // The readings must not go out before the bridge has noticed the loss, or some would be
    // written to the closing connection and not be counted.
    ASSERT_TRUE(said(*bridges[0], "Lost the connection", 10'000)) << shownErrors(*bridges[0], 0);
    // A config and a state each, and the application's availability: 81 topics.
    for (int at = 0; at < 40; ++at) {
        sendAtSite(message("xpl-trig", "acme-meter.hall", "sensor.basic", "device=d" + std::to_string(at) + "\ntype=temp\ncurrent=1\n"));
    }
    // Time for the hub to pass on all forty readings before the broker is back.
    usleep(1'000'000);
    // The same port as before, so the bridge finds the broker again with its old settings.
    ASSERT_TRUE(broker->start());
    // 81 topics less the 10 that may wait leaves 71 dropped. The long timeout allows for the
    // pauses between the bridge's attempts to connect.
    EXPECT_TRUE(said(*bridges[0], "71 retained Home Assistant publications on new topics were dropped: at most 10 topics wait", 40'000))
        << shownErrors(*bridges[0], 0);
    // The bridge says so as it hands the waiting topics on, before the broker holds them all.
    std::size_t kept = 0;
    // States, sensor configs and availability are counted together, since the limit is on topics
    // and not on their kind.
    for (int attempt = 0; attempt < 5 && kept < 10; ++attempt) {
        kept = retained("xpl/A/state/#").size() + retained("homeassistant/sensor/#").size() +
               retained("xpl/A/availability/#").size();
    }
    EXPECT_EQ(kept, 10u);
    bridges[0]->signal(stopRequest());
    EXPECT_EQ(bridges[0]->finish(10'000).exitCode, 0);
    // The same count appears once more in what the bridge reports as it ends.
    EXPECT_NE(shownErrors(*bridges[0], 100).find("71 retained publications dropped while the broker was away"), std::string::npos)
        << shownErrors(*bridges[0], 0);
}

// Every sensor.basic type, with and without units, numbers and text, through the bridge: what
// Home Assistant reads of each config and state.
TEST_F(HomeAssistantTest, EverySensorBasicTypeShowsWithTheClassUnitAndStateClassHomeAssistantAccepts) {
    ASSERT_NO_FATAL_FAILURE(startSite());
    // A row is what is sent and what must come of it. Without units the type's usual one is filled
    // in: battery gets %. A spelling with one possible meaning is corrected, kw to kW, and the
    // micro sign becomes the Greek letter. mw could be mW or MW, so it stays as given and the
    // sensor loses its device class.
    const struct {
        const char* type;
        const char* units;  // null: none
        const char* value;
        const char* deviceClass;  // empty: none
        // What the config must say, which may differ from the units sent.
        const char* unit;
        const char* stateClass;
        const char* state;  // null: no state kept
    } rows[] = {
        {"battery", nullptr, "90", "battery", "%", "measurement", "90"},
        {"battery", "V", "3.1", "voltage", "V", "measurement", "3.1"},
        {"count", nullptr, "17", "", "", "total_increasing", "17"},
        {"current", "mA", "500", "current", "mA", "measurement", "500"},
        {"current", nullptr, "1.5", "current", "A", "measurement", "1.5"},
        {"direction", nullptr, "270", "wind_direction", "\u00b0", "measurement_angle", "270"},
        {"direction", nullptr, "NNE", "wind_direction", "\u00b0", "measurement_angle", nullptr},
        {"distance", "km", "12", "distance", "km", "measurement", "12"},
        {"energy", nullptr, "1234.5", "energy", "kWh", "total_increasing", "1234.5"},
        {"energy", "Wh", "800", "energy", "Wh", "total_increasing", "800"},
        {"fan", nullptr, "1200", "", "rpm", "measurement", "1200"},
        {"generic", "mode", "on", "", "", "", "on"},
        {"generic", nullptr, "42", "", "", "", "42"},
        {"humidity", nullptr, "40", "humidity", "%", "measurement", "40"},
        {"light", nullptr, "300", "illuminance", "lx", "measurement", "300"},
        {"light", "%", "30", "", "%", "measurement", "30"},
        {"power", "W", "60", "power", "W", "measurement", "60"},
        {"power", nullptr, "1.2", "power", "kW", "measurement", "1.2"},
        {"pressure", "hPa", "1013", "pressure", "hPa", "measurement", "1013"},
        {"pressure", "mbar", "1013", "pressure", "mbar", "measurement", "1013"},
        {"setpoint", nullptr, "21", "temperature", "\u00b0C", "measurement", "21"},
        {"speed", "km/h", "30", "speed", "km/h", "measurement", "30"},
        {"temp", "K", "294.15", "temperature", "K", "measurement", "294.15"},
        {"temp", "F", "70", "temperature", "\u00b0F", "measurement", "70"},
        {"temp", "R", "530", "", "R", "measurement", "530"},
        {"uv", nullptr, "5", "", "UV index", "measurement", "5"},
        {"voltage", "mV", "230000", "voltage", "mV", "measurement", "230000"},
        {"volume", "m3", "2.5", "volume", "m\u00b3", "total_increasing", "2.5"},
        {"volume", nullptr, "12.5", "volume", "m\u00b3", "total_increasing", "12.5"},
        {"volume", "mL", "3", "volume", "mL", "total_increasing", "3"},
        {"volume", "ML", "3", "", "ML", "total_increasing", "3"},
        {"volume", "MCF", "3", "volume", "MCF", "total_increasing", "3"},
        // Units Home Assistant takes, and the same in another case where that names another unit,
        // a million or a billion times off: published as given, without the class.
        {"power", "mW", "250", "power", "mW", "measurement", "250"},
        {"power", "MW", "2", "power", "MW", "measurement", "2"},
        {"power", "mw", "250", "", "mw", "measurement", "250"},
        {"power", "kw", "2", "power", "kW", "measurement", "2"},
        {"power", "VA", "100", "apparent_power", "VA", "measurement", "100"},
        {"power", "va", "100", "apparent_power", "VA", "measurement", "100"},
        {"energy", "mWh", "5", "energy", "mWh", "total_increasing", "5"},
        {"energy", "MWh", "5", "energy", "MWh", "total_increasing", "5"},
        {"energy", "mwh", "5", "", "mwh", "total_increasing", "5"},
        {"energy", "J", "5", "energy", "J", "total_increasing", "5"},
        {"energy", "kJ", "5", "energy", "kJ", "total_increasing", "5"},
        {"energy", "MJ", "5", "energy", "MJ", "total_increasing", "5"},
        {"energy", "mJ", "5", "", "mJ", "total_increasing", "5"},
        {"current", "\u03bcA", "3", "current", "\u03bcA", "measurement", "3"},
        {"current", "\u00b5A", "3", "current", "\u03bcA", "measurement", "3"},
        {"current", "MA", "3", "", "MA", "measurement", "3"},
        {"current", "a", "3", "current", "A", "measurement", "3"},
        {"voltage", "\u00b5V", "3", "voltage", "\u03bcV", "measurement", "3"},
        {"voltage", "mv", "3", "", "mv", "measurement", "3"},
        {"weight", "\u00b5g", "3", "weight", "\u03bcg", "measurement", "3"},
        {"weight", "mg", "3", "weight", "mg", "measurement", "3"},
        {"weight", "Mg", "3", "", "Mg", "measurement", "3"},
        {"distance", "mm", "3", "distance", "mm", "measurement", "3"},
        {"distance", "Mm", "3", "", "Mm", "measurement", "3"},
        {"distance", "nmi", "3", "distance", "nmi", "measurement", "3"},
        {"pressure", "mPa", "3", "pressure", "mPa", "measurement", "3"},
        {"pressure", "MPa", "3", "", "MPa", "measurement", "3"},
        {"pressure", "inH\u2082O", "3", "pressure", "inH\u2082O", "measurement", "3"},
        {"speed", "mm/h", "3", "speed", "mm/h", "measurement", "3"},
        {"speed", "m/min", "3", "speed", "m/min", "measurement", "3"},
        {"humidity", "g/m\u00b3", "8", "absolute_humidity", "g/m\u00b3", "measurement", "8"},
        {"humidity", "G/M\u00b3", "8", "absolute_humidity", "g/m\u00b3", "measurement", "8"},
        {"humidity", "mg/m\u00b3", "8", "absolute_humidity", "mg/m\u00b3", "measurement", "8"},
        {"weight", "lb", "150", "weight", "lb", "measurement", "150"},
        {"status", nullptr, "armed", "", "", "", "armed"},
    };
    for (std::size_t at = 0; at < std::size(rows); ++at) {
        const auto& row = rows[at];
        // The row's number is in the device name, so rows of the same type become separate
        // entities.
        sendAtSite(message("xpl-trig", "acme-meter.kinds", "sensor.basic",
                           "device=d" + std::to_string(at) + "\ntype=" + row.type + "\ncurrent=" + row.value + "\n" +
                               (row.units ? std::string("units=") + row.units + "\n" : "")));
    }
    sendAtSite(message("xpl-trig", "acme-meter.fence", "sensor.basic", "device=last\ntype=temp\ncurrent=9\n"));
    // A reading sent behind all the rows: when its state is kept, the bridge has dealt with them.
    ASSERT_TRUE(awaitRetained("xpl/A/state/acme-meter.fence/last/temp", "9"));
    // One reading of the broker for all rows; one for each row would take about two seconds
    // apiece.
    const auto configs = retained("homeassistant/sensor/#");
    const auto states = retained("xpl/A/state/acme-meter.kinds/#");
    for (std::size_t at = 0; at < std::size(rows); ++at) {
        const auto& row = rows[at];
        const std::string device = "d" + std::to_string(at);
        const std::string topic = "homeassistant/sensor/kelbrin_A/kelbrin_A_acme-meter_kinds_" + device + "_" + row.type + "/config";
        ASSERT_TRUE(configs.contains(topic)) << topic;
        ASSERT_NO_FATAL_FAILURE(expectValidConfig(topic, configs.at(topic)));
        const Json config = Json::parse(configs.at(topic));
        // An absent key reads as an empty string, so a row with an empty column demands that the
        // key is left out.
        EXPECT_EQ(config.value("device_class", ""), row.deviceClass) << row.type << " " << (row.units ? row.units : "");
        EXPECT_EQ(config.value("unit_of_measurement", ""), row.unit) << row.type << " " << (row.units ? row.units : "");
        EXPECT_EQ(config.value("state_class", ""), row.stateClass) << row.type;
        const std::string stateTopic = "xpl/A/state/acme-meter.kinds/" + device + "/" + row.type;
        // The row with NNE is the one without a state: its config is announced, but the text does
        // not fit a numeric sensor.
        EXPECT_EQ(states.contains(stateTopic), row.state != nullptr) << stateTopic;
        // Guards at(), which would throw and hide the failure just reported.
        if (row.state && states.contains(stateTopic)) {
            EXPECT_EQ(states.at(stateTopic), row.state) << stateTopic;
        }
    }
    bridges[0]->signal(stopRequest());
    EXPECT_EQ(bridges[0]->finish(10'000).exitCode, 0);
    // The one reading counted here is NNE.
    EXPECT_NE(shownErrors(*bridges[0], 100).find("1 not numbers for a numeric sensor"), std::string::npos) << shownErrors(*bridges[0], 0);
}

TEST_F(HomeAssistantTest, InputsShowInAnyCaseAPulseTurnsOnAndOffAndEveryStateFitsHomeAssistant) {
    ASSERT_NO_FATAL_FAILURE(startSite());
    const std::string base = "xpl/A/state/acme-io.porch/";
    // The subscriber starts before the readings, because a pulse publishes two states and the
    // broker keeps just the last.
    auto states = listen(base + "#", 6);
    const std::string piece(100, 'x');
    // The three pieces with their commas are 302 characters; the first 255 are 100, a comma, 100,
    // a comma and 53. In the last row the byte fc is no UTF-8 and becomes the replacement
    // character, three bytes long. That literal is split so that the c of che is not read as part
    // of the hexadecimal escape.
    const struct {
        const char* device;
        const char* type;
        std::string value;
        // All payloads on the topic, in the order of publishing: a pulse is high and then low.
        std::vector<std::string> published;
    } rows[] = {
        {"door", "input", "HIGH", {"high"}},
        {"bell", "input", "pulse", {"high", "low"}},
        {"lamp", "output", "Low", {"low"}},
        // A value longer than an item holds comes in pieces cut at its commas.
        {"note", "generic", piece + "," + piece + "," + piece, {(piece + "," + piece + "," + piece).substr(0, 255)}},
        {"name", "generic", "K\xfc" "che", {"K\xef\xbf\xbd" "che"}},
    };
    for (const auto& row : rows) {
        sendAtSite(message("xpl-trig", "acme-io.porch", "sensor.basic",
                           std::string("device=") + row.device + "\ntype=" + row.type + "\ncurrent=" + row.value + "\n"));
    }
    std::map<std::string, std::vector<std::string>> seen;
    // Grouped by topic, as the rows' order among each other is not what is tested.
    for (const Line& line : linesOf(states->finish(15'000).output)) seen[line.topic].push_back(line.payload);
    for (const auto& row : rows) {
        // A topic on which nothing was published gives an empty list here and fails the
        // comparison.
        EXPECT_EQ(seen[base + row.device + "/" + row.type], row.published) << row.device;
    }
    bridges[0]->signal(stopRequest());
    EXPECT_EQ(bridges[0]->finish(10'000).exitCode, 0);
    // The two are the note, which was cut, and the name with the byte that was replaced.
    EXPECT_NE(shownErrors(*bridges[0], 100).find("2 states made UTF-8 or cut to 255 characters"), std::string::npos)
        << shownErrors(*bridges[0], 0);
}

// A reading makes its application available at once; what a bridge that stopped left online is
// followed by the next one, whose goodbye or expiry then takes it offline.
TEST_F(HomeAssistantTest, AReadingIsASignOfLifeAndTheNextRunFollowsWhatTheLastLeftOnline) {
    ASSERT_NO_FATAL_FAILURE(startSite());
    // The first ghost is known by a heartbeat, the second by nothing but a reading.
    sendAtSite(message("xpl-stat", "acme-ghost.one", "hbeat.app", "interval=1\nport=50000\nremote-ip=127.0.0.1\n"));
    sendAtSite(message("xpl-trig", "acme-ghost.two", "sensor.basic", "device=hall\ntype=temp\ncurrent=20\n"));
    EXPECT_TRUE(awaitRetained("xpl/A/availability/acme-ghost.one", "online"));
    EXPECT_TRUE(awaitRetained("xpl/A/availability/acme-ghost.two", "online")) << "a reading is no sign of life";

    // Once with an orderly stop and once with a kill. In both cases the applications stay online
    // on the broker, and the new run has to take them over from there.
    for (const int stopSignal : {stopRequest(), SIGKILL}) {
        bridges[0]->signal(stopSignal);
        bridges[0]->finish(10'000);
        bridges[0] = startBridge(0, "homeassistant = yes\n");
        ASSERT_TRUE(said(*bridges[0], "Connected to the MQTT broker", 20'000)) << shownErrors(*bridges[0], 0);
        // Gives the bridge time after connecting to take in the availability that the broker kept.
        usleep(1'000'000);
        // A goodbye says offline only for an application followed: the new run follows both.
        for (const char* ghost : {"acme-ghost.one", "acme-ghost.two"}) {
            sendAtSite(message("xpl-stat", ghost, "hbeat.end", "interval=1\nport=50000\nremote-ip=127.0.0.1\n"));
            EXPECT_TRUE(awaitRetained(std::string("xpl/A/availability/") + ghost, "offline")) << ghost << ", signal " << stopSignal;
        }
        // Back for the next round; a goodbye of one not followed now changes nothing.
        sendAtSite(message("xpl-stat", "acme-ghost.one", "hbeat.app", "interval=1\nport=50000\nremote-ip=127.0.0.1\n"));
        sendAtSite(message("xpl-trig", "acme-ghost.two", "sensor.basic", "device=hall\ntype=temp\ncurrent=20\n"));
        // The next round begins with both online again; without this its offline would be left
        // over from this one.
        EXPECT_TRUE(awaitRetained("xpl/A/availability/acme-ghost.one", "online"));
        EXPECT_TRUE(awaitRetained("xpl/A/availability/acme-ghost.two", "online"));
    }
}

// An application of a 1-minute interval that dies while the bridge is down, and one of 30 minutes
// that lives on: the broker keeps each interval beside its availability, the next run asks the
// network for heartbeats and knows both. The minutes that follow pass on an injected clock, in the
// bridge's Home Assistant side here, given what the real bridge left on the broker.
TEST_F(HomeAssistantTest, ARestartedBridgeAsksForHeartbeatsAndKnowsEachApplicationsOwnInterval) {
    ASSERT_NO_FATAL_FAILURE(startSite());
    const std::string heartbeat = "\nport=50000\nremote-ip=127.0.0.1\n";
    // Three intervals: the short application falls silent, the long one goes on, and the third
    // changes its interval across the restart.
    sendAtSite(message("xpl-stat", "acme-meter.short", "hbeat.app", "interval=1" + heartbeat));
    sendAtSite(message("xpl-stat", "acme-meter.long", "hbeat.app", "interval=30" + heartbeat));
    sendAtSite(message("xpl-stat", "acme-meter.change", "hbeat.app", "interval=5" + heartbeat));
    // The interval is kept in minutes, as the heartbeat gave it, one level below the availability.
    EXPECT_TRUE(awaitRetained("xpl/A/availability/acme-meter.short/interval", "1"));
    EXPECT_TRUE(awaitRetained("xpl/A/availability/acme-meter.long/interval", "30"));
    EXPECT_TRUE(awaitRetained("xpl/A/availability/acme-meter.change/interval", "5"));

    bridges[0]->signal(stopRequest());
    bridges[0]->finish(10'000);
    bridges[0] = startBridge(0, "homeassistant = yes\n");
    // The monitor hears the request because its target is every application at the site.
    const auto request = awaitText(*monitors[0], "hbeat.request", 20'000);
    ASSERT_TRUE(request) << "no request for heartbeats";
    EXPECT_EQ(*request, "xpl-cmnd\n{\nhop=1\nsource=kelbrin-mqtt.a\ntarget=*\n}\nhbeat.request\n{\ncommand=request\n}\n");
    ASSERT_TRUE(said(*bridges[0], "Connected to the MQTT broker", 20'000)) << shownErrors(*bridges[0], 0);
    // Until what the broker kept has been taken in, an unchanged interval would look new and be
    // published. Under Wine this is given more time.
    usleep(bridgesUnderWine() ? 3'000'000 : 1'000'000);
    // The live ones answer. What the broker kept is the bridge's again: the same interval is not
    // published, nor the online; a changed one is.
    auto published = listen("xpl/A/availability/#", 4);
    sendAtSite(message("xpl-stat", "acme-meter.long", "hbeat.app", "interval=30" + heartbeat));
    sendAtSite(message("xpl-stat", "acme-meter.change", "hbeat.app", "interval=2" + heartbeat));
    const std::string output = published->finish(10'000).output;
    const auto lines = linesOf(output);
    // One line for two heartbeats: the unchanged 30 is not published again, and neither
    // application's online is repeated.
    ASSERT_EQ(lines.size(), 1u) << output;
    EXPECT_EQ(lines[0].topic, "xpl/A/availability/acme-meter.change/interval");
    EXPECT_EQ(lines[0].payload, "2");

    // The next run, as the bridge subscribes, with the short one dead and the long one beating.
    const auto restart = HomeAssistant::Clock::time_point{} + std::chrono::hours(1);
    MqttSettings settings;
    settings.site = "A";
    settings.homeAssistant = true;
    // The same class that the bridge uses, run within the test. It is told the time with each
    // call, so two hours pass in a moment.
    HomeAssistant next(settings);
    // The filter brings both the availability and the interval of each application, and each topic
    // has to be accepted.
    for (const auto& [topic, payload] : retained("xpl/A/availability/#")) {
        EXPECT_TRUE(next.takeKeptAvailability(topic, payload, restart)) << topic;
    }
    const std::string longBeat = message("xpl-stat", "acme-meter.long", "hbeat.app", "interval=30" + heartbeat);
    // The message belongs to the test until it is released behind the loop, as it is used again
    // for each beat.
    xpl::xplMsg* beat = xpl::xplMsg::parse(longBeat.c_str());
    ASSERT_NE(beat, nullptr);
    std::vector<std::string> offline;
    // Two hours in steps of ten seconds. The long application beats every 1800 s, well within
    // twice its interval of 30 minutes, and must not appear among those gone.
    for (int second = 0; second <= 2 * 3600; second += 10) {
        const auto now = restart + std::chrono::seconds(second);
        if (second % 1800 == 0) next.take(*beat, now);
        // What expire() returns is noted with the second at which it came, so a second notice for
        // the same application would show as an extra entry. Applications other than the three are
        // left out.
        for (const Publication& gone : next.expire(now)) {
            if (gone.topic.starts_with("xpl/A/availability/acme-meter.")) offline.push_back(gone.topic + " " + std::to_string(second));
        }
    }
    beat->release();
    // Within twice its minute; the changed one within twice its 2 minutes.
    EXPECT_EQ(offline, (std::vector<std::string>{"xpl/A/availability/acme-meter.short 120",
                                                 "xpl/A/availability/acme-meter.change 240"}));
}

// Anyone may publish online under the site's availability topics: the bridge follows only those
// that can name an xPL application, and says once how many it refused.
TEST_F(HomeAssistantTest, AvailabilityLevelsThatCanNameNoApplicationAreRefusedAndCounted) {
    ASSERT_NO_FATAL_FAILURE(startSite());
    const std::string root = "xpl/A/availability/";
    // In turn: a level far too long, though still within MQTT's 65,535 bytes for a topic; an
    // instance of 17 characters, where the one accepted below has 16; capital letters; no instance
    // at all; and a broken percent escape.
    const std::string refused[] = {std::string(60'000, 'x'), "abcdefgh-abcdefgh.abcdefghijklmnopq", "ACME-ghost.x",
                                   "acme-ghost", "%zz"};
    // Retained, so that they are still on the broker when the next run subscribes.
    for (const std::string& level : refused) ASSERT_TRUE(broker->publish(root + level, "online", true));
    ASSERT_TRUE(broker->publish(root + "acme-ghost.kept", "online", true));
    ASSERT_TRUE(broker->publish(root + "abcdefgh-abcdefgh.abcdefghijklmnop", "online", true));
    // The restart makes the bridge read the kept levels as its own past, which is where they have
    // to be refused.
    bridges[0]->signal(stopRequest());
    bridges[0]->finish(10'000);
    bridges[0] = startBridge(0, "homeassistant = yes\n");
    EXPECT_TRUE(said(*bridges[0], "Home Assistant: 5 availability topics on the broker name no xPL application", 20'000))
        << shownErrors(*bridges[0], 0);
    // Those that can are followed: a goodbye takes them offline.
    for (const char* kept : {"acme-ghost.kept", "abcdefgh-abcdefgh.abcdefghijklmnop"}) {
        // A goodbye changes nothing for an application not followed, so the offline proves that
        // the level was accepted. The second name is the longest of those used here, 8, 8 and 16
        // characters.
        sendAtSite(message("xpl-stat", kept, "hbeat.end", "interval=5\nport=50000\nremote-ip=127.0.0.1\n"));
        EXPECT_TRUE(awaitRetained(root + kept, "offline")) << kept;
    }
    bridges[0]->signal(stopRequest());
    EXPECT_EQ(bridges[0]->finish(10'000).exitCode, 0);
    const std::string errors = shownErrors(*bridges[0], 100);
    EXPECT_NE(errors.find("5 availability topics naming no application refused"), std::string::npos) << errors;
    // The first and the last occurrence are in the same place when the sentence stands once; that
    // it was said at all has been checked above.
    EXPECT_EQ(errors.find("availability topics on the broker name no xPL application"),
              errors.rfind("availability topics on the broker name no xPL application")) << "said more than once";
}

TEST_F(HomeAssistantTest, OddReadingsAreMappedOrSkippedWithACountAndNoInvalidConfigLeaves) {
    ASSERT_NO_FATAL_FAILURE(startSite());
    const std::string longType(200, 't');
    // The first three lack a device, a type and a value. The others have overlong types or
    // characters that are not allowed in ids. The devices a b and a/b both reduce to a_b and so
    // lead to the same config topic.
    const std::string rows[] = {
        "type=temp\ncurrent=1\n",
        "device=hall\ncurrent=1\n",
        "device=hall\ntype=temp\ncurrent=\n",
        "device=hall\ntype=" + longType + "\ncurrent=1\n",
        "device=hall\ntype=" + longType.substr(0, 60) + "," + longType.substr(0, 100) + "\ncurrent=1\n",
        "device=K\xc3\xbc" "che 1/2+#\ntype=temp\ncurrent=1\n",
        "device=hall\ntype=T\xc3\xa9mp.%\ncurrent=1\n",
        "device=a b\ntype=temp\ncurrent=1\n",
        "device=a/b\ntype=temp\ncurrent=1\n",
    };
    // The JSON form, one line each.
    auto received = listen("xpl/A/json/+/acme-meter.odd/sensor.basic", 6);
    for (const std::string& body : rows) sendAtSite(message("xpl-trig", "acme-meter.odd", "sensor.basic", body));
    // The last, in order behind the others, shows that the bridge has taken them all.
    sendAtSite(message("xpl-trig", "acme-meter.odd", "sensor.basic", "device=last\ntype=temp\ncurrent=9\n"));
    ASSERT_TRUE(awaitRetained("xpl/A/state/acme-meter.odd/last/temp", "9"));
    // Counted from the bridge's JSON messages and not from the table, as these are the readings it
    // really took. The one taken off is the last reading, sent as a marker.
    const std::size_t taken = linesOf(received->finish(10'000).output).size() - 1;

    const auto configs = retained("homeassistant/#");
    // Counts config topics, so two readings that share one count once, and the other one is
    // expected among those skipped.
    std::size_t mapped = 0;
    for (const auto& [topic, payload] : configs) {
        ASSERT_NO_FATAL_FAILURE(expectValidConfig(topic, payload));
        if (topic.find("acme-meter_odd") != std::string::npos && topic.find("_last_") == std::string::npos) ++mapped;
    }
    bridges[0]->signal(stopRequest());
    EXPECT_EQ(bridges[0]->finish(10'000).exitCode, 0);
    // What was taken and not mapped must be just what the bridge itself reports as skipped.
    const std::string summary = "Home Assistant: " + std::to_string(taken - mapped) + " sensor readings skipped";
    EXPECT_NE(shownErrors(*bridges[0], 100).find(summary), std::string::npos) << summary << "\n" << shownErrors(*bridges[0], 0);
    // Those without device, type or value are never mapped; the odd characters are.
    EXPECT_GE(taken - mapped, 3u);
    // The two bytes of the umlaut are two underscores; the space, the slash, the plus and the hash
    // are one each, and one more joins the type.
    EXPECT_TRUE(configs.contains("homeassistant/sensor/kelbrin_A/kelbrin_A_acme-meter_odd_K__che_1_2___temp/config"));
}

// The config of the component's entity, once the broker keeps it, checked as Home Assistant reads it.
Json HomeAssistantTest::awaitConfig(const std::string& topic) const {
    std::map<std::string, std::string> configs;
    // Waits some ten seconds, since each reading takes about two.
    for (int attempt = 0; attempt < 5 && !configs.contains(topic); ++attempt) configs = retained(topic);
    EXPECT_TRUE(configs.contains(topic)) << topic;
    // A null value after the failure has been recorded, because ASSERT cannot be used in a
    // function that returns something.
    if (!configs.contains(topic)) return Json();
    expectValidConfig(topic, configs[topic]);
    return Json::parse(configs[topic]);
}

TEST_F(HomeAssistantTest, AGatewaysX10AndAcUnitsAreLightsWhoseCommandsReachItAsXplCmnd) {
    ASSERT_NO_FATAL_FAILURE(startSite());
    // The first message sets the unit to full, the second takes 60 % off, which leaves 40 %.
    sendAtSite(message("xpl-trig", "acme-cm11.house", "x10.basic", "command=on\ndevice=a1\n"));
    sendAtSite(message("xpl-trig", "acme-cm11.house", "x10.basic", "command=dim\ndevice=a1\nlevel=60\n"));
    const std::string state = "xpl/A/state/acme-cm11.house/a1/x10";
    // 40 % of 255 is 102.
    ASSERT_TRUE(awaitRetained(state + "/brightness", "102"));
    EXPECT_TRUE(awaitRetained(state, "ON"));
    const Json x10 = awaitConfig("homeassistant/light/kelbrin_A/kelbrin_A_acme-cm11_house_a1_x10/config");
    EXPECT_EQ(x10["brightness_scale"], 255);
    const std::string command = x10.value("command_topic", "");
    const std::string brightness = x10.value("brightness_command_topic", "");
    ASSERT_EQ(brightness, command + "/brightness");

    // As Home Assistant sends them: 204 of 255 is 80 %, 40 above the 40 % known.
    const struct {
        // The order of the rows matters, as X10 knows relative steps: the first brings the unit
        // from 40 % to 80 %, and the second, 51 of 255 or 20 %, therefore has to dim by 60.
        std::string topic;
        const char* payload;
        const char* body;
    } commands[] = {
        {brightness, "204", "command=bright\ndevice=a1\nlevel=40\n"},
        {brightness, "51", "command=dim\ndevice=a1\nlevel=60\n"},
        {command, "OFF", "command=off\ndevice=a1\n"},
        {command, "ON", "command=on\ndevice=a1\n"},
    };
    for (const auto& test : commands) {
        ASSERT_TRUE(broker->publish(test.topic, test.payload));
        // The monitor hears the bridge's command through the hub; the target in the text tells it
        // from other traffic.
        const auto sent = awaitText(*monitors[0], "target=acme-cm11.house", 10'000);
        ASSERT_TRUE(sent) << test.payload;
        EXPECT_EQ(*sent, std::string("xpl-cmnd\n{\nhop=1\nsource=kelbrin-mqtt.a\ntarget=acme-cm11.house\n}\nx10.basic\n{\n") +
                             test.body + "}\n");
    }
    // Nothing reported it since: the state is the one commanded.
    EXPECT_TRUE(awaitRetained(state, "ON"));

    sendAtSite(message("xpl-trig", "acme-rfx.porch", "ac.basic", "address=0x0123abc\nunit=2\ncommand=preset\nlevel=5\n"));
    const std::string acState = "xpl/A/state/acme-rfx.porch/0x0123abc-2/ac";
    // An ac level runs from 0 to 15, so 5 is a third of the range, 85 of 255.
    ASSERT_TRUE(awaitRetained(acState + "/brightness", "85"));
    const Json ac = awaitConfig("homeassistant/light/kelbrin_A/kelbrin_A_acme-rfx_porch_0x0123abc-2_ac/config");
    // 128 of 255 is 7.5 on the scale to 15, which is rounded to level 8.
    ASSERT_TRUE(broker->publish(ac.value("brightness_command_topic", ""), "128"));
    const auto preset = awaitText(*monitors[0], "target=acme-rfx.porch", 10'000);
    ASSERT_TRUE(preset);
    EXPECT_EQ(*preset, "xpl-cmnd\n{\nhop=1\nsource=kelbrin-mqtt.a\ntarget=acme-rfx.porch\n}\nac.basic\n{\n"
                       "address=0x0123abc\nunit=2\ncommand=preset\nlevel=8\n}\n");
    // The state follows the level sent and not the number asked for: 8 of 15 is 136 of 255, so
    // Home Assistant shows what the light was really told.
    EXPECT_TRUE(awaitRetained(acState + "/brightness", "136"));
}

TEST_F(HomeAssistantTest, SecuritySensorsAreBinarySensorsAndRemotesEventsThatArriveOnceAndAreNotKept) {
    ASSERT_NO_FATAL_FAILURE(startSite());
    // One message feeds two entities of the device, security and battery; the next gives security
    // and tamper.
    sendAtSite(message("xpl-trig", "acme-rfx.hall", "x10.security", "command=motion\ndevice=0x5a\ntype=ms10\nlow-battery=true\n"));
    sendAtSite(message("xpl-trig", "acme-rfx.hall", "x10.security", "command=alert\ndevice=0x77\ntype=ds10-door\ntamper=false\n"));
    ASSERT_TRUE(awaitRetained("xpl/A/state/acme-rfx.hall/0x5a/security", "ON"));
    EXPECT_TRUE(awaitRetained("xpl/A/state/acme-rfx.hall/0x5a/battery", "ON"));
    EXPECT_TRUE(awaitRetained("xpl/A/state/acme-rfx.hall/0x77/security", "ON"));
    EXPECT_TRUE(awaitRetained("xpl/A/state/acme-rfx.hall/0x77/tamper", "OFF"));
    const std::string prefix = "homeassistant/binary_sensor/kelbrin_A/kelbrin_A_acme-rfx_hall_";
    const Json motion = awaitConfig(prefix + "0x5a_security/config");
    // The class comes from what was sent: motion here, and door below for the type ds10-door.
    EXPECT_EQ(motion["device_class"], "motion");
    // A message about motion is not followed by one about its end here, so Home Assistant turns
    // the sensor off itself after 60 s.
    EXPECT_EQ(motion["off_delay"], 60);
    EXPECT_EQ(awaitConfig(prefix + "0x77_security/config")["device_class"], "door");
    const Json battery = awaitConfig(prefix + "0x5a_battery/config");
    EXPECT_EQ(battery["device_class"], "battery");
    EXPECT_EQ(battery["entity_category"], "diagnostic");
    EXPECT_EQ(awaitConfig(prefix + "0x77_tamper/config")["device_class"], "tamper");
    // Without a type this time: it still reaches the door known by its device address, and normal
    // turns it off.
    sendAtSite(message("xpl-trig", "acme-rfx.hall", "x10.security", "command=normal\ndevice=0x77\n"));
    EXPECT_TRUE(awaitRetained("xpl/A/state/acme-rfx.hall/0x77/security", "OFF"));

    // Each press once, as it happens; the broker keeps none of them.
    auto events = listen("xpl/A/state/+/+/remote", 4);
    // A key of a remote control, though it comes in the security schema: it becomes an event and
    // not a state.
    sendAtSite(message("xpl-trig", "acme-rfx.hall", "x10.security", "command=arm-away\ndevice=0xc1\n"));
    // The zone is joined to the device, giving tv-lounge. The same press follows once more and has
    // to arrive as a second event, not be taken for a repetition.
    sendAtSite(message("xpl-trig", "acme-ir.den", "remote.basic", "keys=play\ndevice=tv\nzone=lounge\n"));
    sendAtSite(message("xpl-trig", "acme-ir.den", "remote.basic", "keys=play\ndevice=tv\nzone=lounge\n"));
    // A remote that sends X10 commands itself: the unit and the command together are the event's
    // type, b2-off.
    sendAtSite(message("xpl-cmnd", "acme-x10.remote", "x10.basic", "command=off\ndevice=b2\n"));
    std::vector<std::string> pressed;
    for (const Line& line : linesOf(events->finish(10'000).output)) {
        EXPECT_FALSE(line.retained) << line.topic;
        pressed.push_back(line.topic + " " + line.payload);
    }
    EXPECT_EQ(pressed, (std::vector<std::string>{R"(xpl/A/state/acme-rfx.hall/0xc1/remote {"event_type":"arm-away"})",
                                                 R"(xpl/A/state/acme-ir.den/tv-lounge/remote {"event_type":"play"})",
                                                 R"(xpl/A/state/acme-ir.den/tv-lounge/remote {"event_type":"play"})",
                                                 R"(xpl/A/state/acme-x10.remote/x10/remote {"event_type":"b2-off"})"}));
    // A kept event would be delivered again at each new subscription and look like another press.
    EXPECT_TRUE(retained("xpl/A/state/+/+/remote").empty());
    const Json fob = awaitConfig("homeassistant/event/kelbrin_A/kelbrin_A_acme-rfx_hall_0xc1_remote/config");
    // All six keys are listed although one was pressed, while the configs below name just the key
    // heard from each source.
    EXPECT_EQ(fob["event_types"], Json({"arm-home", "arm-away", "disarm", "panic", "lights-on", "lights-off"}));
    EXPECT_EQ(awaitConfig("homeassistant/event/kelbrin_A/kelbrin_A_acme-ir_den_tv-lounge_remote/config")["event_types"], Json({"play"}));
    EXPECT_EQ(awaitConfig("homeassistant/event/kelbrin_A/kelbrin_A_acme-x10_remote_x10_remote/config")["event_types"], Json({"b2-off"}));
}

TEST_F(HomeAssistantTest, TheEntitySettingsChangeWhatIsAnnouncedFromTheNextStartAndAHiddenEntityIsRemoved) {
    ASSERT_NO_FATAL_FAILURE(startSite());
    const std::string light = "homeassistant/light/kelbrin_A/kelbrin_A_acme-cm11_house_a1_x10/config";
    const std::string asSwitch = "homeassistant/switch/kelbrin_A/kelbrin_A_acme-cm11_house_a1_x10/config";
    const std::string door = "homeassistant/binary_sensor/kelbrin_A/kelbrin_A_acme-rfx_hall_0x77_security/config";
    const std::string motion = "homeassistant/binary_sensor/kelbrin_A/kelbrin_A_acme-rfx_hall_0x5a_security/config";
    // The same three messages before and after the restart, so that a difference in the result
    // comes from the settings alone.
    const auto hear = [&] {
        sendAtSite(message("xpl-trig", "acme-cm11.house", "x10.basic", "command=on\ndevice=a1\n"));
        sendAtSite(message("xpl-trig", "acme-rfx.hall", "x10.security", "command=alert\ndevice=0x77\n"));
        sendAtSite(message("xpl-trig", "acme-rfx.hall", "x10.security", "command=motion\ndevice=0x5a\n"));
    };
    hear();
    EXPECT_EQ(awaitConfig(light)["name"], "a1");
    EXPECT_EQ(awaitConfig(motion)["off_delay"], 60);
    // The door must be on the broker first, or its absence at the end would prove nothing.
    awaitConfig(door);

    bridges[0]->signal(stopRequest());
    bridges[0]->finish(10'000);
    // The first line keeps Home Assistant on. The rest turn the lamp into a switch with a name,
    // lengthen the motion delay and hide the door.
    bridges[0] = startBridge(0, "homeassistant = yes\n"
                                "entity.kelbrin_A_acme-cm11_house_a1_x10.component = switch\n"
                                "entity.kelbrin_A_acme-cm11_house_a1_x10.name = Hall fan\n"
                                "entity.kelbrin_A_acme-rfx_hall_0x5a_security.off_delay = 300\n"
                                "entity.kelbrin_A_acme-rfx_hall_0x77_security.hidden = yes\n");
    ASSERT_TRUE(said(*bridges[0], "Connected to the MQTT broker", 20'000)) << shownErrors(*bridges[0], 0);
    // The restarted bridge has to be known to the hub again before the messages are repeated.
    ASSERT_TRUE(awaitBridgeHeartbeat(*monitors[0], 10'000));
    hear();
    const Json fan = awaitConfig(asSwitch);
    EXPECT_EQ(fan["name"], "Hall fan");
    EXPECT_EQ(fan["command_topic"], "xpl/A/command/acme-cm11.house/a1/x10");
    EXPECT_EQ(awaitConfig(motion)["off_delay"], 300);
    // Read after the new configs have arrived. If the old light config stayed, Home Assistant
    // would show the unit twice.
    const auto kept = retained("homeassistant/#");
    EXPECT_FALSE(kept.contains(light)) << "the unit is a switch now";
    EXPECT_FALSE(kept.contains(door)) << "hidden";
    EXPECT_TRUE(kept.contains(asSwitch));

    // The entity is now a switch, but its command still goes out in the X10 schema to the gateway
    // that was heard.
    ASSERT_TRUE(broker->publish(fan["command_topic"], "OFF"));
    const auto sent = awaitText(*monitors[0], "target=acme-cm11.house", 10'000);
    ASSERT_TRUE(sent);
    EXPECT_NE(sent->find("x10.basic\n{\ncommand=off\ndevice=a1\n}\n"), std::string::npos) << *sent;
}

}  // namespace
