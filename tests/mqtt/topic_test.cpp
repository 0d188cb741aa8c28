/*
 * Checks how MQTT topics are built from free text and read back. Each name becomes one topic level
 * by percent-encoding, so a slash or wildcard in a name can neither split a level nor match
 * others. For one site, the topics built for commands, availability and intervals are fed to their
 * readers, which must return the original names and refuse near misses. Further cases build topics
 * from parsed xPL messages and pick the site out of raw topics.
 */
#include <gtest/gtest.h>

#include "tools/mqtt/topic.h"

namespace {

TEST(Topic, ALevelKeepsSafeBytesAndEncodesEveryOther) {
    const struct {
        // A std::string with an explicit length is needed for the row that holds a zero byte,
        // where a plain literal would end at "a".
        std::string text;
        // Empty text becomes a lone "%", which cannot be confused with an encoded byte because
        // that has two hex digits after the sign. Encoding goes byte by byte, so the two UTF-8
        // bytes of an accented letter give "%C3%A9".
        const char* level;
    } cases[] = {
        {"acme-lamp.den", "acme-lamp.den"},
        {"x10.basic", "x10.basic"},
        {"Site_1~", "Site_1~"},
        {"", "%"},
        {"+", "%2B"},
        {"#", "%23"},
        {"a/b", "a%2Fb"},
        {std::string("a\0b", 3), "a%00b"},
        {"$SYS", "%24SYS"},
        {"50%", "50%25"},
        {"two words", "two%20words"},
        {"caf\xc3\xa9", "caf%C3%A9"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(topicLevel(test.text), test.level) << test.text;
        std::string back;
        EXPECT_TRUE(textOfTopicLevel(test.level, back)) << test.level;
        EXPECT_EQ(back, test.text) << test.level;
    }
    // Only what topicLevel writes reads back: never two texts for one level.
    for (const char* level : {"", "a%", "a%2", "%zz", "%2b", "%41", "a b", "a+b", "%%"}) {
        std::string back;
        // "%2b" fails for its lower-case digit and "%41" because the letter A is written plainly;
        // accepting either would give one text two spellings.
        EXPECT_FALSE(textOfTopicLevel(level, back)) << level;
    }
}

TEST(Topic, ASitesTopicsForHomeAssistantAndTheCommandsReadBack) {
    const SiteTopics topics("xpl", "my site");
    EXPECT_EQ(topics.status(), "xpl/my%20site/status");
    EXPECT_EQ(topics.availability("acme-meter.hall"), "xpl/my%20site/availability/acme-meter.hall");
    EXPECT_EQ(topics.state("acme-meter.hall", "living room", "temp"), "xpl/my%20site/state/acme-meter.hall/living%20room/temp");
    // The slash inside the device name is encoded, so "lamp/1" stays a single level and the reader
    // can tell where the device ends.
    EXPECT_EQ(topics.command("acme-relay.porch", "lamp/1"), "xpl/my%20site/command/acme-relay.porch/lamp%2F1/output");
    EXPECT_EQ(topics.commandFilter(), "xpl/my%20site/command/#");

    std::string source, device;
    ASSERT_TRUE(topics.readCommand(topics.command("acme-relay.porch", "lamp/1"), source, device));
    EXPECT_EQ(source, "acme-relay.porch");
    EXPECT_EQ(device, "lamp/1");
    // A light's command topics, and its brightness's.
    std::string type;
    // Starts as true so that the first read has to clear it; a reader that left it alone would
    // fail the check below.
    bool brightness = true;
    ASSERT_TRUE(topics.readCommand(topics.command("acme-cm11.house", "a1", "x10"), source, device, type, brightness));
    EXPECT_EQ(type, "x10");
    EXPECT_FALSE(brightness);
    ASSERT_TRUE(topics.readCommand(topics.command("acme-cm11.house", "a1", "x10") + "/brightness", source, device, type, brightness));
    EXPECT_TRUE(brightness);
    // The type must be present, and after it only a final "brightness" level is accepted: an empty
    // level, another word or anything further is refused.
    for (const char* topic : {"xpl/my%20site/command/acme-cm11.house/a1/x10/", "xpl/my%20site/command/acme-cm11.house/a1/x10/level",
                              "xpl/my%20site/command/acme-cm11.house/a1/x10/brightness/", "xpl/my%20site/command/acme-cm11.house/a1"}) {
        EXPECT_FALSE(topics.readCommand(topic, source, device, type, brightness)) << topic;
    }
    // In turn: a wrong last level, no device, a level too many, an empty source, another site and
    // a broken escape.
    for (const char* topic : {"xpl/my%20site/command/acme-relay.porch/lamp/input",
                              "xpl/my%20site/command/acme-relay.porch/output",
                              "xpl/my%20site/command/acme-relay.porch/lamp/output/more",
                              "xpl/my%20site/command//lamp/output", "xpl/other/command/a-b.c/lamp/output",
                              "xpl/my%20site/command/a-b.c/%zz/output"}) {
        EXPECT_FALSE(topics.readCommand(topic, source, device)) << topic;
    }

    // "+" matches exactly one level. A source holding a slash still fits, since "acme-a.b/c" is
    // sent as "acme-a.b%2Fc".
    EXPECT_EQ(topics.availabilityFilter(), "xpl/my%20site/availability/+");
    ASSERT_TRUE(topics.readAvailability(topics.availability("acme-a.b/c"), source));
    EXPECT_EQ(source, "acme-a.b/c");
    for (const char* topic : {"xpl/my%20site/availability/a-b.c/d", "xpl/other/availability/a-b.c",
                              "xpl/my%20site/availability/%zz", "xpl/my%20site/status"}) {
        EXPECT_FALSE(topics.readAvailability(topic, source)) << topic;
    }
    // Interval topics lie one level below a source's availability topic, so the one-level
    // availability filter does not match them and they need a filter of their own.
    EXPECT_EQ(topics.intervalFilter(), "xpl/my%20site/availability/+/interval");
    ASSERT_TRUE(topics.readInterval(topics.interval("acme-a.b/c"), source));
    EXPECT_EQ(source, "acme-a.b/c");
    EXPECT_EQ(topics.interval("acme-a.b"), "xpl/my%20site/availability/acme-a.b/interval");
    for (const char* topic : {"xpl/my%20site/availability/a-b.c", "xpl/my%20site/availability/a-b.c/d/interval",
                              "xpl/other/availability/a-b.c/interval", "xpl/my%20site/availability/%zz/interval"}) {
        EXPECT_FALSE(topics.readInterval(topic, source)) << topic;
    }
    // Unlike the two readers, this accepts any depth below the availability level and does not ask
    // for a well-formed source.
    EXPECT_TRUE(topics.isUnderAvailability("xpl/my%20site/availability/anything/at/all"));
    EXPECT_FALSE(topics.isUnderAvailability("xpl/my%20site/state/a-b.c/d/temp"));
}

TEST(Topic, AMessagesTopicsNameSiteFormTypeSourceAndSchema) {
    xpl::xplMsg* message = xpl::xplMsg::parse("xpl-trig\n{\nhop=1\nsource=acme-lamp.den\ntarget=*\n}\nx10.basic\n{\n}\n");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(messageTopic("xpl", "site A", "raw", *message), "xpl/site%20A/raw/xpl-trig/acme-lamp.den/x10.basic");
    // The prefix goes in unencoded, so its own slash separates levels, whereas a slash in the site
    // is encoded, as sendTopic shows below.
    EXPECT_EQ(messageTopic("home/xpl", "b", "json", *message), "home/xpl/b/json/xpl-trig/acme-lamp.den/x10.basic");
    message->release();
    // A type the reader does not know, and a source that no rule allows, never make a wildcard.
    message = xpl::xplMsg::parse("xpl-info\n{\nhop=1\nsource=a+b#\ntarget=*\n}\nx10.basic\n{\n}\n");
    ASSERT_NE(message, nullptr);
    const std::string topic = messageTopic("xpl", "A", "raw", *message);
    EXPECT_EQ(topic.find_first_of("+#"), std::string::npos) << topic;
    // "xpl/A/raw/" is ten characters long, so the eleventh is the first of the type's level: an
    // unknown type must begin with "%".
    EXPECT_EQ(topic.substr(0, 11), "xpl/A/raw/%");
    message->release();
    EXPECT_EQ(sendTopic("xpl", "a/b"), "xpl/a%2Fb/send");
    EXPECT_EQ(rawTopicFilter("home/xpl"), "home/xpl/+/raw/#");
}

TEST(Topic, TheSiteOfARawTopic) {
    const struct {
        const char* topic;
        // The site is returned still encoded, as "site%20B" shows, and empty for a topic that is
        // not a raw one. The "xplx" row makes sure that the prefix is matched as a whole level,
        // not just as leading characters.
        const char* site;
    } cases[] = {
        {"xpl/A/raw/xpl-trig/acme-lamp.den/x10.basic", "A"},
        {"xpl/site%20B/raw/x", "site%20B"},
        {"xpl/A/json/xpl-trig/acme-lamp.den/x10.basic", ""},
        {"xpl/A/send", ""},
        {"xplx/A/raw/x", ""},
        {"other/A/raw/x", ""},
        {"xpl/A", ""},
    };
    for (const auto& test : cases) EXPECT_EQ(rawTopicSite(test.topic, "xpl"), test.site) << test.topic;
    // With a prefix of two levels the site is the level after the whole prefix, not simply the
    // second one.
    EXPECT_EQ(rawTopicSite("home/xpl/C/raw/x", "home/xpl"), "C");
}

}  // namespace
