// kelbrin-mqtt with a real broker: sites, each a network namespace with its own hub, bridge and
// xPL clients, joined through a Mosquitto broker in a namespace of its own.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

#include "brokerSites.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string message(const std::string& type, int hop, const std::string& source, const std::string& schema,
                    const std::string& body) {
    return type + "\n{\nhop=" + std::to_string(hop) + "\nsource=" + source + "\ntarget=*\n}\n" + schema + "\n{\n" +
           body + "}\n";
}

bool holdsSchema(const std::string& text, const std::string& schema) {
    return text.find("}\n" + schema + "\n{") != std::string::npos;
}

// A bridge's own heartbeat: until its hub answers it is sent again every few seconds.
bool isBridgeHeartbeat(const std::string& text) {
    return text.find("source=kelbrin-mqtt.") != std::string::npos && holdsSchema(text, "hbeat.app");
}

// Every datagram the monitor receives within the time, but the bridges' heartbeats and the probes
// that showed the way open, which a loaded machine may still deliver.
std::vector<std::string> collect(const UdpClient& monitor, std::chrono::milliseconds during) {
    std::vector<std::string> texts;
    const auto deadline = Clock::now() + during;
    while (Clock::now() < deadline && texts.size() < 1000) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const auto datagram = monitor.receive(static_cast<int>(std::max<long long>(left, 1)));
        if (datagram && !isBridgeHeartbeat(datagram->bytes) && !holdsSchema(datagram->bytes, "probe.ready")) {
            texts.push_back(datagram->bytes);
        }
    }
    return texts;
}

// The first datagram with the schema within the time.
std::optional<std::string> awaitSchema(const UdpClient& monitor, const std::string& schema, int timeoutMilliseconds) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (Clock::now() < deadline) {
        const auto datagram = monitor.receive(100);
        if (datagram && holdsSchema(datagram->bytes, schema)) return datagram->bytes;
    }
    return std::nullopt;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class BridgeTest : public ::testing::Test {
protected:
    // The sites with their bridges connected to a running broker.
    void startSites(const std::vector<std::string>& names, const std::vector<std::string>& extraSettings = {}) {
        network = std::make_unique<BrokerNetwork>(names);
        ASSERT_TRUE(network->ready) << "cannot make the test's network namespaces (root needed)";
        broker = std::make_unique<Broker>(*network->brokerSide, network->folder + "/broker");
        ASSERT_TRUE(broker->start()) << "mosquitto does not start";
        for (std::size_t at = 0; at < names.size(); ++at) {
            site(at).startBridge(broker->port(), at < extraSettings.size() ? extraSettings[at] : "");
        }
        for (std::size_t at = 0; at < names.size(); ++at) {
            ASSERT_TRUE(outputShows(*site(at).bridge, "Connected to the MQTT broker", 20'000))
                << ::shown(*site(at).bridge, 0);
        }
    }

    Site& site(std::size_t at) { return *network->sites[at]; }

    // Sends probes at one site until another site's monitor sees one: both bridges then serve.
    void awaitPath(Site& from, const UdpClient& to) {
        for (int attempt = 0; attempt < 40; ++attempt) {
            from.send({"-c", "probe.ready"});
            if (awaitSchema(to, "probe.ready", 500)) {
                collect(to, std::chrono::milliseconds(500));
                return;
            }
        }
        FAIL() << "no message from " << from.name << " arrives through the broker";
    }

    std::unique_ptr<BrokerNetwork> network;
    std::unique_ptr<Broker> broker;
};

TEST_F(BridgeTest, AMessageSentAtAReachesTheWatcherAtBWithTheSameTextOneHopFurther) {
    ASSERT_NO_FATAL_FAILURE(startSites({"A", "B"}));
    // The bridge speaks in its own words, not in the hub's.
    for (std::size_t at = 0; at < 2; ++at) {
        const std::string& said = ::shown(*site(at).bridge, 0);
        EXPECT_NE(said.find("xPL: receiving on port 5"), std::string::npos) << said;
        EXPECT_EQ(said.find("Listening to port"), std::string::npos) << said;
        EXPECT_EQ(said.find("Failed to open registry key"), std::string::npos) << said;
    }
    auto watchA = site(0).monitor();
    ASSERT_TRUE(watchA) << site(0).silentHub();
    auto monitorB = site(1).monitor();
    ASSERT_TRUE(monitorB) << site(1).silentHub();
    ASSERT_NO_FATAL_FAILURE(awaitPath(site(0), *monitorB));
    auto watchB = site(1).startWatch({"--raw", "--schema", "test.basic", "--count", "1", "--timeout", "30"});
    // The watcher is known to B's hub once its heartbeat comes back to the monitor there.
    ASSERT_TRUE(awaitSchema(*monitorB, "hbeat.app", 10'000));

    const Finished sent = site(0).send({"-t", "xpl-trig", "-s", "acme-remote.den", "-c", "test.basic", "device=a1",
                                        "command=on", "label=Front door, left"});
    ASSERT_EQ(sent.exitCode, 0) << sent.errors;
    const Finished shown = watchB->finish(30'000);
    const std::string body = "device=a1\ncommand=on\nlabel=Front door, left\n";
    EXPECT_EQ(shown.exitCode, 0) << shown.errors;
    EXPECT_EQ(shown.output, message("xpl-trig", 2, "acme-remote.den", "test.basic", body));
    // At A the text is as sent.
    const auto atA = awaitSchema(*watchA, "test.basic", 5000);
    ASSERT_TRUE(atA);
    EXPECT_EQ(*atA, message("xpl-trig", 1, "acme-remote.den", "test.basic", body));
}

TEST_F(BridgeTest, ThreeSitesAMessageArrivesExactlyOnceEverywhereAndNothingCirculates) {
    ASSERT_NO_FATAL_FAILURE(startSites({"A", "B", "C"}));
    std::vector<std::unique_ptr<UdpClient>> monitors;
    for (std::size_t at = 0; at < 3; ++at) {
        monitors.push_back(site(at).monitor());
        ASSERT_TRUE(monitors[at]) << site(at).silentHub();
    }
    for (std::size_t at = 0; at < 3; ++at) ASSERT_NO_FATAL_FAILURE(awaitPath(site(at), *monitors[(at + 1) % 3]));
    for (auto& monitor : monitors) collect(*monitor, std::chrono::milliseconds(1000));

    const std::string sent = message("xpl-trig", 1, "acme-remote.den", "test.once", "n=1\n");
    monitors[1]->sendTo(sent, "127.0.0.1", 3865);
    // Every datagram counts: the message once at each site, and nothing else for two seconds.
    for (std::size_t at = 0; at < 3; ++at) {
        const auto texts = collect(*monitors[at], std::chrono::milliseconds(2000));
        ASSERT_EQ(texts.size(), 1u) << "site " << site(at).name << (texts.empty() ? "" : ": " + texts[0]);
        EXPECT_EQ(texts[0], at == 1 ? sent : message("xpl-trig", 2, "acme-remote.den", "test.once", "n=1\n"))
            << "site " << site(at).name;
    }
}

TEST_F(BridgeTest, TheJsonTopicParsesBackAndJsonSentToASiteIsSentThereOrRefused) {
    ASSERT_NO_FATAL_FAILURE(startSites({"A", "B"}));
    auto monitorB = site(1).monitor();
    ASSERT_TRUE(monitorB) << site(1).silentHub();
    ASSERT_NO_FATAL_FAILURE(awaitPath(site(0), *monitorB));

    // What MQTT software reads of a message at A.
    const std::string topic = "xpl/A/json/xpl-stat/acme-meter.hall/sensor.basic";
    auto subscriber = broker->subscribe(topic, 1);
    Finished read;
    for (int attempt = 0; attempt < 20 && read.output.empty(); ++attempt) {
        site(0).send({"-t", "xpl-stat", "-s", "acme-meter.hall", "-d", "acme-hub.x", "-c", "sensor.basic", "device=m1",
                      "type=temp", "current=21.5", "device=m2"});
        if (subscriber->outputSoFar(500).find('\n') != std::string::npos) read = subscriber->finish(5000);
    }
    ASSERT_TRUE(read.output.starts_with(topic + " ")) << read.output;
    EXPECT_EQ(nlohmann::json::parse(read.output.substr(topic.size() + 1)), nlohmann::json::parse(R"({
        "type": "xpl-stat", "hop": 1, "source": "acme-meter.hall", "target": "acme-hub.x", "schema": "sensor.basic",
        "body": [{"name": "device", "value": "m1"}, {"name": "device", "value": "m2"},
                 {"name": "type", "value": "temp"}, {"name": "current", "value": "21.5"}],
        "values": {"device": "m2", "type": "temp", "current": "21.5"}})"));

    // What MQTT software sends to B; type and source take their defaults.
    auto watchB = site(1).startWatch({"--json", "--schema", "test.sent", "--count", "1", "--timeout", "30"});
    ASSERT_TRUE(awaitSchema(*monitorB, "hbeat.app", 10'000));
    // Numbers and truth values, as Node-RED and Home Assistant send them, go as text.
    ASSERT_TRUE(broker->publish("xpl/B/send", R"({"target":"acme-lamp.den","schema":"test.sent",
        "body":[{"name":"command","value":"on"},{"name":"level","value":75},{"name":"ramp","value":1.5},
                {"name":"fade","value":false}]})"));
    const Finished shown = watchB->finish(30'000);
    ASSERT_EQ(shown.exitCode, 0) << shown.errors;
    const auto sent = nlohmann::json::parse(shown.output);
    EXPECT_EQ(sent["type"], "xpl-cmnd");
    EXPECT_EQ(sent["hop"], 1);
    EXPECT_EQ(sent["source"], "kelbrin-mqtt.b");
    EXPECT_EQ(sent["target"], "acme-lamp.den");
    EXPECT_EQ(sent["body"], nlohmann::json::parse(R"([{"name":"command","value":"on"},{"name":"level","value":"75"},
        {"name":"ramp","value":"1.5"},{"name":"fade","value":"false"}])"));
    collect(*monitorB, std::chrono::milliseconds(500));

    // Anyone may publish anything: nothing of it reaches B's network, and each is refused once.
    const struct {
        const char* topic;
        std::string payload;
    } bad[] = {
        {"xpl/B/send", ""},
        {"xpl/B/send", "not json"},
        {"xpl/B/send", std::string("{\"schema\":\"test.bad\"\0}", 22)},
        {"xpl/B/send", "[1,2,3]"},
        {"xpl/B/send", R"({"body":[]})"},
        {"xpl/B/send", R"({"schema":"test.bad","body":[{"name":"n","value":"a\nb"}]})"},
        {"xpl/B/send", R"({"schema":"test.bad","source":"acme+x.#"})"},
        {"xpl/B/send", R"({"schema":"test.bad","body":[["n","v"]]})"},
        {"xpl/B/send", R"({"schema":"test.bad","body":[{"name":"n","value":null}]})"},
        {"xpl/B/send", R"({"schema":"test.bad","body":[{"name":"n","value":{"a":1}}]})"},
        {"xpl/B/send", R"({"schema":"test.bad","body":[{"name":"n","value":[1]}]})"},
        {"xpl/B/send", R"({"schema":"test.bad","values":{"n":"v"}})"},
        {"xpl/B/send", "{\"schema\":\"test.bad\",\"body\":[{\"name\":\"n\",\"value\":\"" + std::string(200, 'v') + "\"}]}"},
        {"xpl/A/raw/xpl-cmnd/x/test.bad", "garbage"},
        {"xpl/A/raw/xpl-cmnd/x/test.bad", message("xpl-cmnd", 1, "no_vendor.x", "test.bad", "")},
        {"xpl/A/raw/xpl-cmnd/x/test.bad", std::string(3000, '{')},
    };
    for (const auto& payload : bad) ASSERT_TRUE(broker->publish(payload.topic, payload.payload));
    ASSERT_TRUE(broker->publish("xpl/B/send", R"({"schema":"test.after"})"));
    // Wine's console draws each refusal a character at a time, which holds the Windows bridge longer.
    const auto texts = collect(*monitorB, std::chrono::milliseconds(bridgesUnderWine() ? 20'000 : 3000));
    ASSERT_EQ(texts.size(), 1u) << ::testing::PrintToString(texts) << ::shown(*site(1).bridge, 0);
    EXPECT_TRUE(holdsSchema(texts[0], "test.after")) << texts[0];
    EXPECT_EQ(occurrences(::shown(*site(1).bridge, 100), "Refused"), std::size(bad))
        << ::shown(*site(1).bridge, 0);
}

// Whoever may publish to a site's topic must not make its hub send its copies to a local port
// that belongs to someone else, nor keep a client for ever.
TEST_F(BridgeTest, AHeartbeatSentToASiteThatNamesThisComputerOrAnIntervalOutOfRangeIsRefused) {
    ASSERT_NO_FATAL_FAILURE(startSites({"A", "B"}));
    auto monitorB = site(1).monitor();
    ASSERT_TRUE(monitorB) << site(1).silentHub();
    ASSERT_NO_FATAL_FAILURE(awaitPath(site(0), *monitorB));
    // A local service at B that is no xPL client.
    const UdpClient service("127.0.0.1", 0, site(1).ns.get());
    const auto heartbeat = [&](const std::string& schema, const std::string& address, const std::string& interval) {
        return R"({"type":"xpl-stat","source":"acme-intruder.x","schema":")" + schema +
               R"(","body":[{"name":"interval","value":")" + interval + R"("},{"name":"port","value":")" +
               std::to_string(service.port()) + R"("},{"name":"remote-ip","value":")" + address + R"("}]})";
    };
    const std::string bad[] = {
        heartbeat("hbeat.app", "127.0.0.1", "5"),
        heartbeat("config.app", "127.0.0.1", "5"),
        heartbeat("hbeat.app", "192.0.2.6", "5"),  // B's end of its link to the broker
        heartbeat("hbeat.app", "198.51.100.7", "-1"),
        heartbeat("hbeat.app", "198.51.100.7", "65536"),
    };
    for (const std::string& payload : bad) ASSERT_TRUE(broker->publish("xpl/B/send", payload));
    ASSERT_TRUE(broker->publish("xpl/B/send", R"({"schema":"test.after"})"));
    // Wine's console draws each refusal a character at a time, which holds the Windows bridge longer.
    const auto texts = collect(*monitorB, std::chrono::milliseconds(bridgesUnderWine() ? 20'000 : 3000));
    ASSERT_EQ(texts.size(), 1u) << ::testing::PrintToString(texts) << ::shown(*site(1).bridge, 0);
    EXPECT_TRUE(holdsSchema(texts[0], "test.after")) << texts[0];
    EXPECT_FALSE(service.receive(0)) << "the hub at B sends to the local service";
    EXPECT_EQ(occurrences(::shown(*site(1).bridge, 100), "Refused a message sent to xpl/B/send"), std::size(bad))
        << ::shown(*site(1).bridge, 0);
}

// A message that has come as many hops as a message may goes no further, whatever its hop line says.
TEST_F(BridgeTest, AMessageFromAnotherSiteAtOrPastTheHopLimitGoesNoFurther) {
    ASSERT_NO_FATAL_FAILURE(startSites({"A", "B"}));
    auto monitorB = site(1).monitor();
    ASSERT_TRUE(monitorB) << site(1).silentHub();
    ASSERT_NO_FATAL_FAILURE(awaitPath(site(0), *monitorB));

    const std::string topic = "xpl/A/raw/xpl-trig/acme-far.x/test.hops";
    for (const int hop : {9, 10, 12, 99, -1}) {
        const std::string body = "n=" + std::to_string(hop) + "\n";
        ASSERT_TRUE(broker->publish(topic, message("xpl-trig", hop, "acme-far.x", "test.hops", body)));
    }
    ASSERT_TRUE(broker->publish(topic, message("xpl-trig", 8, "acme-far.x", "test.hops", "n=last\n")));
    // Wine's console draws each refusal a character at a time, which holds the Windows bridge longer.
    const auto texts = collect(*monitorB, std::chrono::milliseconds(bridgesUnderWine() ? 20'000 : 3000));
    ASSERT_EQ(texts.size(), 1u) << ::testing::PrintToString(texts) << ::shown(*site(1).bridge, 0);
    EXPECT_EQ(texts[0], message("xpl-trig", 9, "acme-far.x", "test.hops", "n=last\n"));
}

TEST_F(BridgeTest, WhileTheBrokerIsAwayMessagesWaitUpToTheQueuesBoundAndArriveInOrderOnceItIsBack) {
    ASSERT_NO_FATAL_FAILURE(startSites({"A", "B"}, {"queue_limit = 2\n"}));
    auto monitorB = site(1).monitor();
    ASSERT_TRUE(monitorB) << site(1).silentHub();
    ASSERT_NO_FATAL_FAILURE(awaitPath(site(0), *monitorB));

    broker->stop();
    ASSERT_TRUE(outputShows(*site(0).bridge, "Lost the connection to the MQTT broker", 10'000));
    ASSERT_TRUE(outputShows(*site(1).bridge, "Lost the connection to the MQTT broker", 10'000));
    for (int n = 1; n <= 4; ++n) ASSERT_EQ(site(0).send({"-c", "test.queued", "n=" + std::to_string(n)}).exitCode, 0);
    usleep(300'000);
    ASSERT_TRUE(broker->start());

    // The bridges come back by themselves; the two oldest gave way.
    std::vector<std::string> arrived;
    for (int n = 0; n < 2; ++n) {
        const auto text = awaitSchema(*monitorB, "test.queued", 40'000);
        ASSERT_TRUE(text) << ::shown(*site(0).bridge, 0) << ::shown(*site(1).bridge, 0);
        arrived.push_back(*text);
    }
    EXPECT_NE(arrived[0].find("n=3\n"), std::string::npos) << arrived[0];
    EXPECT_NE(arrived[1].find("n=4\n"), std::string::npos) << arrived[1];
    EXPECT_FALSE(awaitSchema(*monitorB, "test.queued", 1500));
    EXPECT_TRUE(outputShows(*site(0).bridge, "2 xPL messages were dropped", 1000)) << ::shown(*site(0).bridge, 0);
}

TEST_F(BridgeTest, AWrongPasswordIsReportedNamingTheBrokerAndTheBridgeKeepsTrying) {
    network = std::make_unique<BrokerNetwork>(std::vector<std::string>{"A"});
    ASSERT_TRUE(network->ready);
    const std::string folder = network->folder + "/broker";
    std::filesystem::create_directories(folder);
    HubProcess made({"/usr/bin/mosquitto_passwd", "-b", "-c", folder + "/passwords", "bridge", "right one"});
    ASSERT_EQ(made.finish(10'000).exitCode, 0);
    broker = std::make_unique<Broker>(*network->brokerSide, folder,
                                      "allow_anonymous false\npassword_file " + folder + "/passwords\n");
    ASSERT_TRUE(broker->start());
    const std::string brokerName = site(0).brokerAddress + ":" + std::to_string(broker->port());

    const struct {
        const char* password;
        std::string shown;
    } cases[] = {
        {"wrong one", "The MQTT broker " + brokerName + " refused the credentials of user \"bridge\""},
        {"right one", "Connected to the MQTT broker " + brokerName},
    };
    for (const auto& test : cases) {
        site(0).startBridge(broker->port(), std::string("username = bridge\npassword = ") + test.password + "\n");
        EXPECT_TRUE(outputShows(*site(0).bridge, test.shown, 20'000)) << ::shown(*site(0).bridge, 0);
        EXPECT_EQ(::shown(*site(0).bridge, 0).find(test.password), std::string::npos) << "the password is never shown";
        EXPECT_EQ(waitpid(site(0).bridge->processId(), nullptr, WNOHANG), 0) << "still running";
        site(0).bridge.reset();
    }
}

// Wine makes a file's access list from its Unix mode: its owner, the user every program of the
// prefix runs as, and Everyone where others may read; the group it leaves out.
TEST_F(BridgeTest, ASettingsFileWithAPasswordThatOthersMayReadIsRefused) {
    network = std::make_unique<BrokerNetwork>(std::vector<std::string>{"A"});
    ASSERT_TRUE(network->ready);
    const std::vector<mode_t> modes = bridgesUnderWine() ? std::vector<mode_t>{0604, 0644}
                                                         : std::vector<mode_t>{0640, 0604, 0644};
    for (const mode_t mode : modes) {
        const std::string file = site(0).writeSettings(1883, "password = secret\n");
        chmod(file.c_str(), mode);
        HubProcess bridge(bridgeCommand({"--config", file}), site(0).ns.get(), site(0).environment(), ErrorsTo::collected);
        const Finished ended = bridge.finish(10'000);
        EXPECT_EQ(ended.exitCode, 2) << mode;
        EXPECT_NE(ended.errors.find("other users may read it"), std::string::npos) << ended.errors;
        EXPECT_EQ(ended.errors.find("secret"), std::string::npos);
    }
}

// Whether a broker refuses the connection or never answers, a stop request ends the bridge at
// once with hbeat.end.
TEST_F(BridgeTest, AStopRequestEndsItWithHbeatEndAndExitZero) {
    network = std::make_unique<BrokerNetwork>(std::vector<std::string>{"A"});
    ASSERT_TRUE(network->ready);
    // What goes to 203.0.113.1 leaves by a link whose other end drops it, as addressed to another
    // station: a connection there neither opens nor fails until TCP gives up, minutes later.
    const std::string inside = "ip -n " + site(0).ns->name() + " ";
    ASSERT_TRUE(runCommand(inside + "link add kmqsilent type veth peer name kmqvoid") &&
                runCommand(inside + "addr add 203.0.113.2/24 dev kmqsilent") &&
                runCommand(inside + "link set kmqsilent up") && runCommand(inside + "link set kmqvoid up") &&
                runCommand(inside + "neigh add 203.0.113.1 lladdr 02:00:00:00:00:01 dev kmqsilent nud permanent"));
    auto monitor = site(0).monitor();
    ASSERT_TRUE(monitor) << site(0).silentHub();
    const struct {
        const char* broker;
        const char* settings;
        int request;
    } cases[] = {
        {"refusing", "", SIGTERM},
        {"refusing", "", SIGINT},
        {"silent", "host = 203.0.113.1\n", SIGTERM},
        {"silent", "host = 203.0.113.1\n", SIGINT},
    };
    for (const auto& test : cases) {
        if (test.request != stopRequest() && bridgesUnderWine()) continue;
        const std::string file = site(0).writeSettings(1883, test.settings);
        HubProcess bridge(bridgeCommand({"--config", file}), site(0).ns.get(), site(0).environment(), ErrorsTo::collected);
        ASSERT_TRUE(awaitSchema(*monitor, "hbeat.app", 10'000)) << test.broker;
        // The link's thread has begun to connect by now.
        usleep(500'000);
        bridge.signal(test.request);
        const Finished ended = bridge.finish(5000);
        EXPECT_EQ(ended.exitCode, 0) << test.broker << " broker, signal " << test.request << ": " << ended.errors;
        EXPECT_TRUE(awaitSchema(*monitor, "hbeat.end", 2000)) << test.broker;
    }
}

// A ListenOnAddress that this computer lacks: the bridge gives up within seconds, as kelbrin-send and
// kelbrin-watch do, or at once on a stop request, naming the address and the system's reason.
TEST_F(BridgeTest, AListenOnAddressThisComputerLacksEndsTheBridgeWithinSeconds) {
    if (bridgesUnderWine()) {
        GTEST_SKIP() << "kelbrin-mqtt.exe reads the xPL settings from Wine's registry, not the site's file; the "
                        "transport's own tests read them there under Wine";
    }
    network = std::make_unique<BrokerNetwork>(std::vector<std::string>{"A"});
    ASSERT_TRUE(network->ready);
    std::ofstream(site(0).folder + "/registry.reg") << "Windows Registry Editor Version 5.00\n\n"
                                                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\xPL]\n"
                                                       "\"BroadcastAddress\"=\"127.0.0.1\"\n"
                                                       "\"ListenOnAddress\"=\"203.0.113.1\"\n";
    const struct {
        int request;  // 0: none
        std::chrono::seconds within;
    } cases[] = {{0, std::chrono::seconds(10)}, {SIGTERM, std::chrono::seconds(3)}, {SIGINT, std::chrono::seconds(3)}};
    for (const auto& test : cases) {
        SCOPED_TRACE("signal " + std::to_string(test.request));
        const auto started = Clock::now();
        HubProcess bridge(bridgeCommand({"--config", site(0).writeSettings(1883, "")}), site(0).ns.get(),
                          site(0).environment(), ErrorsTo::collected);
        if (test.request) {
            usleep(1'000'000);
            bridge.signal(test.request);
        }
        const Finished ended = bridge.finish(30'000);
        EXPECT_LT(Clock::now() - started, test.within);
        EXPECT_EQ(ended.exitCode, 1);
        EXPECT_EQ(ended.errors, "kelbrin-mqtt: Unable to bind to a port on 203.0.113.1: Cannot assign requested address\n");
    }
}

// Where the xPL network cannot be reached (no route to the BroadcastAddress), the failure is said
// once, however many heartbeats and messages from the broker fail after it.
TEST_F(BridgeTest, ASendThatFailsIsReportedOnceNotPerMessage) {
    if (bridgesUnderWine()) {
        GTEST_SKIP() << "kelbrin-mqtt.exe reads the xPL settings from Wine's registry, not the site's file; the "
                        "transport's own tests read them there under Wine";
    }
    network = std::make_unique<BrokerNetwork>(std::vector<std::string>{"A", "B"});
    ASSERT_TRUE(network->ready);
    std::ofstream(site(0).folder + "/registry.reg") << "Windows Registry Editor Version 5.00\n\n"
                                                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\xPL]\n"
                                                       "\"BroadcastAddress\"=\"198.51.100.255\"\n";
    broker = std::make_unique<Broker>(*network->brokerSide, network->folder + "/broker");
    ASSERT_TRUE(broker->start());
    for (std::size_t at = 0; at < 2; ++at) site(at).startBridge(broker->port());
    for (std::size_t at = 0; at < 2; ++at) {
        ASSERT_TRUE(outputShows(*site(at).bridge, "Connected to the MQTT broker", 20'000)) << ::shown(*site(at).bridge, 0);
    }
    const std::string failure =
        "Cannot send on the xPL network: cannot send to 198.51.100.255:3865: Network is unreachable; set BroadcastAddress";
    EXPECT_TRUE(outputShows(*site(0).bridge, failure, 10'000)) << ::shown(*site(0).bridge, 0);
    // Messages of site B reach A through the broker, and A fails to send each.
    for (int message = 0; message < 5; ++message) EXPECT_EQ(site(1).send({"-c", "test.unsent"}).exitCode, 0);
    usleep(7'000'000);
    const std::string& said = ::shown(*site(0).bridge, 100);
    EXPECT_EQ(occurrences(said, failure), 1u) << said;
}

// Two bridges under one client id take the session from each other for as long as both run: each
// says so once, naming the id, rather than only connecting and losing the connection every second.
TEST_F(BridgeTest, TwoBridgesWithTheSameSiteAreToldOnceThatAnotherClientUsesTheirId) {
    ASSERT_NO_FATAL_FAILURE(startSites({"A", "B"}, {"site = twin\n", "site = twin\n"}));
    const std::string hint = "another client uses the client id kelbrin-mqtt-twin;";
    for (std::size_t at = 0; at < 2; ++at) {
        EXPECT_TRUE(outputShows(*site(at).bridge, hint, 40'000)) << ::shown(*site(at).bridge, 0);
    }
    // The fight goes on; the hint is not said again.
    usleep(8'000'000);
    for (std::size_t at = 0; at < 2; ++at) {
        const std::string& said = ::shown(*site(at).bridge, 100);
        EXPECT_GE(occurrences(said, "Lost the connection to the MQTT broker"), 4u) << said;
        EXPECT_EQ(occurrences(said, hint), 1u) << said;
    }
}

// A bridge alone on the broker, whose connections last, never hears the hint.
TEST_F(BridgeTest, ABridgeAloneUnderItsIdHearsNoHint) {
    ASSERT_NO_FATAL_FAILURE(startSites({"A"}));
    usleep(3'000'000);
    EXPECT_EQ(::shown(*site(0).bridge, 100).find("another client uses"), std::string::npos);
}

// What the xPL settings hold, said in the bridge's own words: the hub's are "Failed to open registry
// key" and "Listening to port", and it drops a bad entry silently.
TEST_F(BridgeTest, TheXplSettingsAreDescribedInTheBridgesOwnWords) {
    if (bridgesUnderWine()) {
        GTEST_SKIP() << "kelbrin-mqtt.exe reads the xPL settings from Wine's registry, not the site's file; the "
                        "transport's own tests read them there under Wine";
    }
    network = std::make_unique<BrokerNetwork>(std::vector<std::string>{"A"});
    ASSERT_TRUE(network->ready);
    const std::string registry = site(0).folder + "/registry.reg";
    const std::string header = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\xPL]\n";
    const std::string loopback = "\"BroadcastAddress\"=\"127.0.0.1\"\n";
    const struct {
        std::optional<std::string> values;  // none: no settings file
        std::string said;
    } cases[] = {
        {std::nullopt, "xPL: no settings file, using the defaults"},
        {"\"BroadcastAddress\"=\"127.0.0.256\"\n",
         "xPL setting BroadcastAddress \"127.0.0.256\" is no valid address, 255.255.255.255 instead"},
        {loopback + "\"ListenToAddress\"=\"127.0.0.1, 127.0.0.2\"\n",
         "xPL setting ListenToAddress: \" 127.0.0.2\" is no valid address, left out"},
        {loopback + "\"ListenToAddress\"=\"ANY,127.0.0.1\"\n",
         "xPL setting ListenToAddress: \"ANY\" is no valid address, left out"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.said);
        std::filesystem::remove(registry);
        if (each.values) std::ofstream(registry) << header << *each.values;
        site(0).startBridge(1883);
        EXPECT_TRUE(outputShows(*site(0).bridge, "xPL: receiving on port 5", 10'000)) << ::shown(*site(0).bridge, 0);
        const std::string& said = ::shown(*site(0).bridge, 100);
        EXPECT_NE(said.find(each.said), std::string::npos) << said;
        EXPECT_EQ(said.find("Failed to open registry key"), std::string::npos) << said;
        EXPECT_EQ(said.find("Listening to port"), std::string::npos) << said;
        site(0).bridge.reset();
    }
}

// A TLS file that cannot be used is named, with the key that names it.
TEST_F(BridgeTest, AMissingTlsFileIsNamed) {
    if (bridgesUnderWine()) GTEST_SKIP() << "TLS is Linux-only (linux.system.windows shows the refusal)";
    network = std::make_unique<BrokerNetwork>(std::vector<std::string>{"A"});
    ASSERT_TRUE(network->ready);
    const std::string present = site(0).folder + "/present.pem";
    const std::string missing = site(0).folder + "/missing.pem";
    std::ofstream(present) << "-----BEGIN CERTIFICATE-----\n";
    const struct {
        std::string lines;
        std::string said;
    } cases[] = {
        {"ca_file = " + missing + "\n", "the TLS file " + missing + " (ca_file) does not exist"},
        {"ca_file = " + present + "\ncert_file = " + missing + "\nkey_file = " + present + "\n",
         "the TLS file " + missing + " (cert_file) does not exist"},
        {"ca_file = " + present + "\ncert_file = " + present + "\nkey_file = " + missing + "\n",
         "the TLS file " + missing + " (key_file) does not exist"},
    };
    for (const auto& each : cases) {
        const std::string file = site(0).writeSettings(1883, each.lines);
        HubProcess bridge(bridgeCommand({"--config", file}), site(0).ns.get(), site(0).environment(),
                          ErrorsTo::collected);
        const Finished ended = bridge.finish(10'000);
        EXPECT_EQ(ended.exitCode, 1) << each.lines;
        EXPECT_EQ(ended.errors, "kelbrin-mqtt: " + each.said + "\n") << each.lines;
    }
}

// A certificate authority of the test's own, and a broker certificate for the address given.
bool makeCertificates(const std::string& folder, const std::string& address) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/names.ext") << "subjectAltName=IP:" << address << "\n";
    const std::string quiet = " 2>/dev/null";
    return runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=kelbrin-test-ca -keyout " + folder +
                      "/ca.key -out " + folder + "/ca.pem" + quiet) &&
           runCommand("openssl req -newkey rsa:2048 -nodes -subj /CN=" + address + " -keyout " + folder +
                      "/broker.key -out " + folder + "/broker.csr" + quiet) &&
           runCommand("openssl x509 -req -days 2 -in " + folder + "/broker.csr -CA " + folder + "/ca.pem -CAkey " + folder +
                      "/ca.key -CAcreateserial -extfile " + folder + "/names.ext -out " + folder + "/broker.pem" + quiet);
}

TEST_F(BridgeTest, WithTlsTheBridgeConnectsOnlyToABrokerItsAuthorityVouchesFor) {
    if (bridgesUnderWine()) GTEST_SKIP() << "TLS is Linux-only (linux.system.windows shows the refusal)";
    network = std::make_unique<BrokerNetwork>(std::vector<std::string>{"A"});
    ASSERT_TRUE(network->ready);
    const std::string trusted = network->folder + "/trusted";
    const std::string stranger = network->folder + "/stranger";
    ASSERT_TRUE(makeCertificates(trusted, site(0).brokerAddress));
    ASSERT_TRUE(makeCertificates(stranger, site(0).brokerAddress));
    broker = std::make_unique<Broker>(*network->brokerSide, network->folder + "/broker",
                                      "allow_anonymous true\ncafile " + trusted + "/ca.pem\ncertfile " + trusted +
                                          "/broker.pem\nkeyfile " + trusted + "/broker.key\n");
    ASSERT_TRUE(broker->start());

    site(0).startBridge(broker->port(), "ca_file = " + stranger + "/ca.pem\n");
    EXPECT_TRUE(outputShows(*site(0).bridge, "Cannot reach the MQTT broker " + site(0).brokerAddress, 10'000))
        << ::shown(*site(0).bridge, 0);
    EXPECT_FALSE(outputShows(*site(0).bridge, "Connected to the MQTT broker", 2000)) << ::shown(*site(0).bridge, 0);
    site(0).startBridge(broker->port(), "ca_file = " + trusted + "/ca.pem\n");
    EXPECT_TRUE(outputShows(*site(0).bridge, "Connected to the MQTT broker", 20'000)) << ::shown(*site(0).bridge, 0);
}

}  // namespace
