/*
 * Feeds configuration text to the settings reader and checks the fields it fills or the error it
 * reports. The text goes in through a helper that wraps it in a string stream and supplies a fixed
 * file name and host name, so that both can be expected literally in the results. The cases run
 * from an empty text, through one that sets many keys at once, to faulty lines that must fail with
 * the file and line named. The last case collects the commented-out defaults of the installed file
 * and compares what they give with the built-in ones.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tools/mqtt/settings.h"

namespace {

// "myhost" comes back as the default site and at the end of the default client id, and "the.conf"
// starts each expected error.
bool read(const std::string& text, MqttSettings& settings, std::string& error) {
    std::istringstream lines(text);
    return readMqttSettings(lines, "the.conf", "myhost", settings, error);
}

TEST(MqttSettings, AnEmptyFileGivesEveryDefault) {
    MqttSettings settings;
    std::string error;
    ASSERT_TRUE(read("", settings, error)) << error;
    EXPECT_EQ(settings.host, "localhost");
    EXPECT_EQ(settings.port, 1883);
    EXPECT_EQ(settings.site, "myhost");
    EXPECT_EQ(settings.clientId, "kelbrin-mqtt-myhost");
    EXPECT_EQ(settings.prefix, "xpl");
    EXPECT_EQ(settings.username, "");
    // This tests presence, not content: a password can be absent, while a missing username is just
    // an empty string.
    EXPECT_FALSE(settings.password);
    EXPECT_EQ(settings.caFile, "");
    EXPECT_EQ(settings.queueLimit, 1000u);
    EXPECT_FALSE(settings.homeAssistant);
    EXPECT_EQ(settings.discoveryPrefix, "homeassistant");
    EXPECT_EQ(settings.birthTopic, "homeassistant/status");
}

TEST(MqttSettings, EveryKeyWithCommentsBlanksAndSpaces) {
    MqttSettings settings;
    std::string error;
    // Spaces around key and value are optional, so "  port=8883" reads like "port = 8883". A value
    // begins after the first equals sign and loses its trailing blanks, which turns the password
    // line into "p = q". The carriage return after "50" must not spoil the number.
    ASSERT_TRUE(read("# the broker\n\nhost = broker.example\n  port=8883\nsite = cellar\nprefix = home/xpl\n"
                     "username = bridge\npassword = p = q \t\nca_file = /ca.pem\ncert_file = /c.pem\n"
                     "key_file = /k.pem\nqueue_limit = 50\r\n   # an indented comment\nhomeassistant = yes\n"
                     "discovery_prefix = ha/discovery\nbirth_topic = ha/birth\n",
                     settings, error))
        << error;
    EXPECT_EQ(settings.host, "broker.example");
    EXPECT_EQ(settings.port, 8883);
    EXPECT_EQ(settings.site, "cellar");
    EXPECT_EQ(settings.clientId, "kelbrin-mqtt-cellar");
    EXPECT_EQ(settings.prefix, "home/xpl");
    EXPECT_EQ(settings.username, "bridge");
    EXPECT_EQ(settings.password, "p = q");
    EXPECT_EQ(settings.caFile, "/ca.pem");
    EXPECT_EQ(settings.certFile, "/c.pem");
    EXPECT_EQ(settings.keyFile, "/k.pem");
    EXPECT_EQ(settings.queueLimit, 50u);
    EXPECT_TRUE(settings.homeAssistant);
    EXPECT_EQ(settings.discoveryPrefix, "ha/discovery");
    EXPECT_EQ(settings.birthTopic, "ha/birth");

    // A client_id that is given is taken as it stands. Above, where it was missing, the id was
    // built from the site: "cellar" gave "kelbrin-mqtt-cellar".
    MqttSettings named;
    ASSERT_TRUE(read("client_id = fixed\n", named, error)) << error;
    EXPECT_EQ(named.clientId, "fixed");
}

TEST(MqttSettings, AFaultNamesTheFileAndTheLine) {
    const struct {
        const char* text;
        // Only the start of the message is compared, so a row ending in "prefix must be" leaves
        // the rest of the wording free.
        const char* error;
    } cases[] = {
        {"host = a\ncolour = red\n", "the.conf:2: unknown key \"colour\""},
        {"just words\n", "the.conf:1: \"key = value\" expected"},
        {"port = 0\n", "the.conf:1: port must be 1 to 65535"},
        {"port = 65536\n", "the.conf:1: port must be 1 to 65535"},
        {"port = 18 83\n", "the.conf:1: port must be 1 to 65535"},
        {"queue_limit = 0\n", "the.conf:1: queue_limit must be 1 to 1000000"},
        {"prefix = xpl/#\n", "the.conf:1: prefix must be"},
        {"prefix = a/+/b\n", "the.conf:1: prefix must be"},
        {"prefix = /xpl\n", "the.conf:1: prefix must be"},
        {"prefix = a//b\n", "the.conf:1: prefix must be"},
        {"prefix =\n", "the.conf:1: prefix must be"},
        {"\n\nsite =\n", "the.conf:3: site must not be empty"},
        {"Host = a\n", "the.conf:1: unknown key \"Host\""},
        {"homeassistant = true\n", "the.conf:1: homeassistant must be yes or no"},
        {"homeassistant =\n", "the.conf:1: homeassistant must be yes or no"},
        {"discovery_prefix = ha/#\n", "the.conf:1: discovery_prefix must be"},
        {"discovery_prefix =\n", "the.conf:1: discovery_prefix must be"},
        {"birth_topic = homeassistant/+\n", "the.conf:1: birth_topic must be"},
        {"birth_topic =\n", "the.conf:1: birth_topic must be"},
        {"entity.a1.component = dimmer\n", "the.conf:1: entity.a1.component must be light or switch"},
        {"entity.a1.off_delay = 86401\n", "the.conf:1: entity.a1.off_delay must be 0 to 86400 seconds"},
        {"entity.a1.hidden = true\n", "the.conf:1: entity.a1.hidden must be yes or no"},
        {"entity.a1.name =\n", "the.conf:1: entity.a1.name must not be empty"},
        {"entity.a1.colour = red\n",
         "the.conf:1: unknown entity setting \"colour\": name, component, gateway, off_delay, device_class, unit, state_class or hidden"},
        {"entity.a1.gateway =\n", "the.conf:1: entity.a1.gateway must not be empty"},
        {"entity.a b.name = x\n", "the.conf:1: entity.<unique id>.<setting> expected, the id of a-z, A-Z, 0-9, _ and -"},
        {"entity..name = x\n", "the.conf:1: entity.<unique id>.<setting> expected, the id of a-z, A-Z, 0-9, _ and -"},
    };
    for (const auto& bad : cases) {
        // Fresh objects for each row keep a message left by one row from satisfying the next.
        MqttSettings settings;
        std::string error;
        EXPECT_FALSE(read(bad.text, settings, error)) << bad.text;
        EXPECT_TRUE(error.starts_with(bad.error)) << bad.text << error;
    }
}

// The file that the package installs shows every key at its default: with each such line taken in,
// it reads as no file at all.
TEST(MqttSettings, TheShippedFileShowsTheDefaults) {
    std::ifstream shipped(KELBRIN_SHIPPED_SETTINGS);
    ASSERT_TRUE(shipped) << KELBRIN_SHIPPED_SETTINGS;
    // The key must follow the "#" directly: "#port = 1883" matches and yields "port = 1883", while
    // prose such as "# the broker" does not.
    const std::regex shownAtDefault("#([a-z_]+ = .+)");
    std::string line, taken;
    int keys = 0;
    while (std::getline(shipped, line)) {
        std::smatch key;
        if (!std::regex_match(line, key, shownAtDefault)) continue;
        taken += key[1].str() + "\n";
        ++keys;
    }
    // Without this minimum the test could pass on nothing: if no line matched, both reads below
    // would get an empty text and agree.
    EXPECT_GE(keys, 6) << taken;
    MqttSettings fromFile, defaults;
    std::string error;
    ASSERT_TRUE(read(taken, fromFile, error)) << error;
    ASSERT_TRUE(read("", defaults, error));
    // A shown key whose field is not compared here must still be accepted by the read above.
    EXPECT_EQ(fromFile.host, defaults.host);
    EXPECT_EQ(fromFile.port, defaults.port);
    EXPECT_EQ(fromFile.prefix, defaults.prefix);
    EXPECT_EQ(fromFile.queueLimit, defaults.queueLimit);
    EXPECT_EQ(fromFile.homeAssistant, defaults.homeAssistant);
    EXPECT_EQ(fromFile.discoveryPrefix, defaults.discoveryPrefix);
    EXPECT_EQ(fromFile.birthTopic, defaults.birthTopic);
}

}  // namespace
