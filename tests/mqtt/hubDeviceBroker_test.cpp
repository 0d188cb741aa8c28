// The site's hub in Home Assistant through the real bridge and a real broker: the hub device's
// entities after traffic, their values changing at the next read, and a bridge that cannot read
// the hub's channel saying so once and showing nothing of the hub.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "brokerSites.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// A whole xPL message as it travels in one datagram. Its target=* addresses everyone, so the test
// can send it to the hub as plain traffic without naming a receiver.
const std::string command = "xpl-cmnd\n{\nhop=1\nsource=acme-remote.den\ntarget=*\n}\nx10.basic\n{\ncommand=on\n}\n";
// Component, node and object id of a discovery topic. The test wraps each in "homeassistant/" and
// "/config", so an entry must hold neither end.
const char* const hubEntities[] = {"sensor/kelbrin_A/kelbrin_A_hub_clients", "sensor/kelbrin_A/kelbrin_A_hub_messages_relayed",
                                   "sensor/kelbrin_A/kelbrin_A_hub_copies_failed", "sensor/kelbrin_A/kelbrin_A_hub_version",
                                   "binary_sensor/kelbrin_A/kelbrin_A_hub_xpl", "binary_sensor/kelbrin_A/kelbrin_A_hub_broker"};

// Each test gets its own network, broker and monitor from SetUp, then starts the bridge itself,
// because the tests differ in the control channel they give it. The helpers then look at the two
// places where the bridge shows itself: retained topics on the broker and events on its terminal.
class HubDeviceTest : public ::testing::Test {
protected:
    // The order matters: the broker is built on the network's broker side, and the monitor belongs
    // to the site. A fatal assertion here makes GoogleTest skip the test body, so the tests use
    // the three members without checking them.
    void SetUp() override {
        network = std::make_unique<BrokerNetwork>(std::vector<std::string>{"A"});
        ASSERT_TRUE(network->ready) << "cannot make the test's network namespaces (root needed)";
        broker = std::make_unique<Broker>(*network->brokerSide, network->folder + "/broker");
        ASSERT_TRUE(broker->start()) << "mosquitto does not start";
        monitor = site().monitor();
        ASSERT_TRUE(monitor) << site().silentHub();
    }

    Site& site() { return *network->sites[0]; }

    // The bridge with Home Assistant's discovery, reading the channel named.
    std::unique_ptr<HubProcess> startBridge(const std::string& channel) {
        std::vector<std::string> environment = site().environment();
        // The bridge learns the channel's path from this variable, which is how a test points it
        // at a hub or at nowhere.
        environment.push_back("KELBRIN_CONTROL=" + channel);
        return std::make_unique<HubProcess>(bridgeCommand({"--config", site().writeSettings(broker->port(), "homeassistant = yes\n")}),
                                            site().ns.get(), environment, ErrorsTo::terminal);
    }

    // What the broker keeps under the filter now, by topic.
    std::map<std::string, std::string> retained(const std::string& filter) const {
        // Retained messages alone are asked for, and -W 2 ends the listening after two seconds. A
        // call may therefore take that long.
        auto reader = broker->subscribe(filter, 100'000, {"--retained-only", "-W", "2", "-F", "%t %p"});
        std::map<std::string, std::string> kept;
        std::istringstream lines(reader->finish(10'000).output);
        for (std::string line; std::getline(lines, line);) {
            // The split is at the first space, so spaces inside a JSON payload survive:
            // "xpl/A/status online" gives the topic "xpl/A/status" and the payload "online".
            const std::size_t space = line.find(' ');
            if (space != std::string::npos) kept[line.substr(0, space)] = line.substr(space + 1);
        }
        return kept;
    }

    // The payload kept on the topic once the check takes it, within the seconds given.
    std::optional<std::string> awaitRetained(const std::string& topic, int seconds,
                                             const std::function<bool(const std::string&)>& check) const {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        // There is no sleep in the loop, since each read of the broker takes its own time. The
        // deadline is looked at between reads, so the wait can overrun by one read.
        while (Clock::now() < deadline) {
            const auto kept = retained(topic);
            if (kept.contains(topic) && check(kept.at(topic))) return kept.at(topic);
        }
        return std::nullopt;
    }

    // Whether the bridge's events, on its terminal, show the text within the time.
    static bool said(HubProcess& bridge, const std::string& text, int timeoutMilliseconds) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
        // The text is looked for before the deadline is checked, so even a very short timeout gets
        // one look.
        while (shownErrors(bridge, 100).find(text) == std::string::npos) {
            if (Clock::now() >= deadline) return false;
        }
        return true;
    }

    // Members are destroyed in reverse order, so the monitor and the broker go before the network
    // they were made from. Keep the network first.
    std::unique_ptr<BrokerNetwork> network;
    std::unique_ptr<Broker> broker;
    std::unique_ptr<UdpClient> monitor;
};

// A state without the counter makes at() throw, which fails the test instead of counting as zero.
std::uint64_t relayedIn(const std::string& state) { return Json::parse(state).at("messages_relayed").get<std::uint64_t>(); }

TEST_F(HubDeviceTest, TheHubsEntitiesShowItsCountersAndTheirValuesChangeAtTheNextRead) {
    auto bridge = startBridge(site().folder + "/control/channel");
    const auto any = [](const std::string&) { return true; };
    const auto first = awaitRetained("xpl/A/hub/state", 30, any);
    ASSERT_TRUE(first) << shownErrors(*bridge, 0);
    // One read of the whole discovery tree serves the six entities, rather than a wait on the
    // broker for each.
    const auto configs = retained("homeassistant/#");
    for (const char* entity : hubEntities) {
        const std::string topic = "homeassistant/" + std::string(entity) + "/config";
        ASSERT_TRUE(configs.contains(topic)) << topic;
        const Json config = Json::parse(configs.at(topic));
        EXPECT_EQ(config["device"]["name"], "Kelbrin hub A") << topic;
        EXPECT_EQ(config["device"]["via_device"], "kelbrin_A") << topic;
        EXPECT_EQ(config["entity_category"], "diagnostic") << topic;
    }
    EXPECT_EQ(Json::parse(*first).at("version"), KELBRIN_VERSION);
    EXPECT_TRUE(awaitRetained("xpl/A/hub/xpl", 30, [](const std::string& state) { return state == "online"; }))
        << "the bridge's heartbeat comes back from the hub";
    // A topic that is not kept gives an empty string here, so the comparison fails with a readable
    // message.
    EXPECT_EQ(retained("xpl/A/status")["xpl/A/status"], "online");

    // Traffic: relayed by the hub, shown at the next read, a minute after the first.
    for (int sent = 0; sent < 5; ++sent) monitor->sendTo(command, "127.0.0.1", 3865);
    // The count comes from the state captured before the sending, so the five messages cannot be
    // in it already. With 12 there, the wait is for 17 or more; other traffic may push it higher.
    const std::uint64_t before = relayedIn(*first);
    // The hub is read once a minute, so the new count can take nearly 60 seconds to appear; 90
    // leaves room for the broker reads.
    const auto next = awaitRetained("xpl/A/hub/state", 90, [&](const std::string& state) { return relayedIn(state) >= before + 5; });
    ASSERT_TRUE(next) << *first;
    const Json state = Json::parse(*next);
    EXPECT_GE(state.at("clients").get<int>(), 2) << "the monitor and the bridge";
    EXPECT_EQ(state.at("copies_failed"), 0);
}

TEST_F(HubDeviceTest, ABridgeThatCannotReadTheChannelSaysSoOnceAndShowsNothingOfTheHub) {
    const std::string nowhere = site().folder + "/no-hub/channel";
    auto bridge = startBridge(nowhere);
    // The connection is awaited first, so that finding no hub topics later cannot merely mean that
    // the bridge never reached the broker.
    ASSERT_TRUE(said(*bridge, "Connected to the MQTT broker", 20'000)) << shownErrors(*bridge, 0);
    const std::string fault = "the hub's control channel cannot be read: no hub answers on " + nowhere;
    ASSERT_TRUE(said(*bridge, fault, 10'000)) << shownErrors(*bridge, 0);
    for (int sent = 0; sent < 5; ++sent) monitor->sendTo(command, "127.0.0.1", 3865);
    // Time for the traffic to pass through the bridge, so a repeated fault or a stray hub topic
    // would have a chance to show.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::string output = shownErrors(*bridge, 0);
    // The first and last places of the text are the same when it occurs once.
    EXPECT_EQ(output.find(fault), output.rfind(fault)) << "said once: " << output;
    const auto kept = retained("#");
    for (const auto& [topic, payload] : kept) EXPECT_EQ(topic.find("hub"), std::string::npos) << topic;
    // Discovery itself did work, which gives the absence of hub topics its meaning.
    EXPECT_TRUE(kept.contains("homeassistant/binary_sensor/kelbrin_A/kelbrin_A_bridge/config")) << "the bridge's own entity";
}

}  // namespace
