// The site's hub in Home Assistant: what its control channel reports, read once a minute on the
// clock given, published only when it changed; nothing of it while the channel cannot be read.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tools/mqtt/homeAssistant/HubDevice.h"

namespace {

using Clock = HubDevice::Clock;

// An answer in the channel's form, with the counters nested and in camel case. The copiesSent
// counter is there as an extra: the state expected below leaves it out.
nlohmann::json status(std::uint64_t clients, std::uint64_t relayed, std::uint64_t failed) {
    return {{"version", "0.11.0"}, {"clients", clients},
            {"counters", {{"messagesRelayed", relayed}, {"copiesFailed", failed}, {"copiesSent", 1}}}};
}

// Stands in for the control channel. Without an answer a read fails with the fault; the count of
// reads shows whether an update really asked the hub.
struct Hub {
    std::optional<nlohmann::json> answer;
    std::string fault = "access to /run/kelbrin/control refused";
    int reads = 0;
};

MqttSettings siteSettings() {
    MqttSettings settings;
    settings.site = "house";
    settings.prefix = "xpl";
    return settings;
}

// The reader holds the Hub by reference, so a test can change the answer or fault between updates.
// The Hub must therefore outlive the device, as it does when declared before it.
HubDevice deviceOf(Hub& hub) {
    return HubDevice(siteSettings(), [&hub](std::string& fault) {
        ++hub.reads;
        if (!hub.answer) fault = hub.fault;
        return hub.answer;
    });
}

std::vector<std::string> topicsOf(const std::vector<Publication>& publications) {
    std::vector<std::string> topics;
    for (const Publication& publication : publications) topics.push_back(publication.topic);
    return topics;
}

// In the order of announcement, which the tests rely on: the configs take places 0 to 5, the hub's
// broker entity is number 5, and the first update's state and xpl topics follow as 6 and 7.
const std::vector<std::string> hubConfigs = {
    "homeassistant/sensor/kelbrin_house/kelbrin_house_hub_clients/config",
    "homeassistant/sensor/kelbrin_house/kelbrin_house_hub_messages_relayed/config",
    "homeassistant/sensor/kelbrin_house/kelbrin_house_hub_copies_failed/config",
    "homeassistant/sensor/kelbrin_house/kelbrin_house_hub_version/config",
    "homeassistant/binary_sensor/kelbrin_house/kelbrin_house_hub_xpl/config",
    "homeassistant/binary_sensor/kelbrin_house/kelbrin_house_hub_broker/config"};

TEST(HubDevice, TheHubIsReadOnceAMinuteAndItsStateGoesOutOnlyWhenItChanged) {
    Hub hub{status(2, 100, 0)};
    HubDevice device = deviceOf(hub);
    EXPECT_TRUE(device.announceAll().empty()) << "nothing of the hub before it answered";
    // Time is handed to update(), so the test steps through minutes without waiting.
    const Clock::time_point start{};
    std::vector<std::string> first = hubConfigs;
    first.push_back("xpl/house/hub/state");
    first.push_back("xpl/house/hub/xpl");
    const std::vector<Publication> published = device.update(start, true);
    EXPECT_EQ(topicsOf(published), first);
    // Compared as text, so the order of the keys counts too. The nested counters come out flat and
    // under other names.
    EXPECT_EQ(published[6].payload, R"({"clients":2,"messages_relayed":100,"copies_failed":0,"version":"0.11.0"})");
    EXPECT_EQ(published[7].payload, "online");
    for (const Publication& publication : published) EXPECT_TRUE(publication.retained) << publication.topic;
    EXPECT_EQ(hub.reads, 1);

    hub.answer = status(3, 150, 1);
    // The answer has already changed, yet 59 seconds after the first read the hub is not asked.
    EXPECT_TRUE(device.update(start + std::chrono::seconds(59), true).empty()) << "not read again within the minute";
    EXPECT_EQ(hub.reads, 1);
    // Exactly 60 seconds is enough for a read. The configs and the unchanged "online" are not sent
    // again with the new state.
    const std::vector<Publication> changed = device.update(start + std::chrono::seconds(60), true);
    ASSERT_EQ(topicsOf(changed), std::vector<std::string>{"xpl/house/hub/state"});
    EXPECT_EQ(changed[0].payload, R"({"clients":3,"messages_relayed":150,"copies_failed":1,"version":"0.11.0"})");
    EXPECT_TRUE(device.update(start + std::chrono::seconds(120), true).empty()) << "read, unchanged, not published";
    // The reads were at 0, 60 and 120 seconds; the call at 59 added none.
    EXPECT_EQ(hub.reads, 3);

    // One second after a read none is due, but the flag turning false is published at once,
    // without waiting for the next minute.
    const std::vector<Publication> lost = device.update(start + std::chrono::seconds(121), false);
    ASSERT_EQ(topicsOf(lost), std::vector<std::string>{"xpl/house/hub/xpl"});
    EXPECT_EQ(lost[0].payload, "offline");
    // Announcing again gives the configs alone, without the state or xpl values.
    EXPECT_EQ(topicsOf(device.announceAll()), hubConfigs);
    EXPECT_FALSE(device.takeFault());
}

TEST(HubDevice, AChannelItCannotReadIsToldOnceAndNothingOfTheHubIsShown) {
    Hub hub;
    HubDevice device = deviceOf(hub);
    const Clock::time_point start{};
    EXPECT_TRUE(device.update(start, true).empty());
    EXPECT_EQ(device.takeFault(), "access to /run/kelbrin/control refused");
    // Taking the fault empties it, so a caller may ask after every update and still tell it once.
    EXPECT_FALSE(device.takeFault());
    hub.fault = "no hub answers on /run/kelbrin/control";
    // The second failure has another text, and it is still not told again.
    EXPECT_TRUE(device.update(start + HubDevice::readInterval, true).empty());
    EXPECT_FALSE(device.takeFault()) << "said once";
    // The flag's change is held back as well, because no answer has ever made the hub known.
    EXPECT_TRUE(device.update(start + HubDevice::readInterval + std::chrono::seconds(1), false).empty());
    EXPECT_TRUE(device.announceAll().empty());
    // An answer of another form is no state either.
    hub.answer = nlohmann::json{{"version", "0.11.0"}, {"clients", "many"}};
    // Here clients is text and the counters are absent. The read itself succeeds, but the answer
    // yields neither configs nor a state.
    EXPECT_TRUE(device.update(start + 2 * HubDevice::readInterval, true).empty());
    // Reads happened at the start and after one and two intervals; the call one second past the
    // first interval made none.
    EXPECT_EQ(hub.reads, 3);
}

TEST(HubDevice, TheConfigsMakeOneHubDeviceJoinedToTheBridge) {
    Hub hub{status(1, 1, 0)};
    HubDevice device = deviceOf(hub);
    // An answered read has to come first: announceAll() is empty until then and the loop below
    // would check nothing.
    device.update({}, true);
    for (const Publication& config : device.announceAll()) {
        SCOPED_TRACE(config.topic);
        const nlohmann::json json = nlohmann::json::parse(config.payload);
        EXPECT_EQ(json["device"]["name"], "Kelbrin hub house");
        EXPECT_EQ(json["device"]["identifiers"], nlohmann::json::array({"kelbrin_house_hub"}));
        EXPECT_EQ(json["device"]["via_device"], "kelbrin_house");
        EXPECT_EQ(json["entity_category"], "diagnostic");
        EXPECT_EQ(json["o"], nlohmann::json({{"name", "kelbrin-mqtt"}, {"sw", KELBRIN_VERSION}}));
        const std::string id = json["unique_id"];
        EXPECT_TRUE(id.starts_with("kelbrin_house_hub_")) << id;
        // "homeassistant/" is 14 characters long, so the component runs from there to the next
        // slash. For ".../sensor/..." the slash is at 20, which leaves 6 characters, "sensor", and
        // the id "sensor.kelbrin_house_hub_clients".
        EXPECT_EQ(json["default_entity_id"], config.topic.substr(14, config.topic.find('/', 14) - 14) + "." + id);
        EXPECT_NE(config.topic.find("/kelbrin_house/" + id + "/config"), std::string::npos) << "the object id is the unique id";
        if (config.topic.find("/binary_sensor/") != std::string::npos) {
            EXPECT_EQ(json["device_class"], "connectivity");
        }
    }
    // This entity reads the bridge's own status topic, not one under the hub, so update() has no
    // separate value to publish for it.
    const nlohmann::json broker = nlohmann::json::parse(device.announceAll()[5].payload);
    EXPECT_EQ(broker["state_topic"], "xpl/house/status") << "the bridge's will says offline there";
}

}  // namespace
