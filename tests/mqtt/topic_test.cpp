#include <gtest/gtest.h>

#include "tools/mqtt/topic.h"

namespace {

TEST(Topic, ALevelKeepsSafeBytesAndEncodesEveryOther) {
    const struct {
        std::string text;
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
    for (const auto& test : cases) EXPECT_EQ(topicLevel(test.text), test.level) << test.text;
}

TEST(Topic, AMessagesTopicsNameSiteFormTypeSourceAndSchema) {
    xpl::xplMsg* message = xpl::xplMsg::parse("xpl-trig\n{\nhop=1\nsource=acme-lamp.den\ntarget=*\n}\nx10.basic\n{\n}\n");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(messageTopic("xpl", "site A", "raw", *message), "xpl/site%20A/raw/xpl-trig/acme-lamp.den/x10.basic");
    EXPECT_EQ(messageTopic("home/xpl", "b", "json", *message), "home/xpl/b/json/xpl-trig/acme-lamp.den/x10.basic");
    message->release();
    // A type the reader does not know, and a source that no rule allows, never make a wildcard.
    message = xpl::xplMsg::parse("xpl-info\n{\nhop=1\nsource=a+b#\ntarget=*\n}\nx10.basic\n{\n}\n");
    ASSERT_NE(message, nullptr);
    const std::string topic = messageTopic("xpl", "A", "raw", *message);
    EXPECT_EQ(topic.find_first_of("+#"), std::string::npos) << topic;
    EXPECT_EQ(topic.substr(0, 11), "xpl/A/raw/%");
    message->release();
    EXPECT_EQ(sendTopic("xpl", "a/b"), "xpl/a%2Fb/send");
    EXPECT_EQ(rawTopicFilter("home/xpl"), "home/xpl/+/raw/#");
}

TEST(Topic, TheSiteOfARawTopic) {
    const struct {
        const char* topic;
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
    EXPECT_EQ(rawTopicSite("home/xpl/C/raw/x", "home/xpl"), "C");
}

}  // namespace
