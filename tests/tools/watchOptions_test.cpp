#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/watch/options.h"
#include "tools/watch/pattern.h"

namespace {

TEST(WatchOptions, DefaultsAndEveryOption) {
    WatchOptions options;
    std::string error;
    ASSERT_TRUE(parseWatchOptions({}, options, error));
    EXPECT_EQ(options.output, WatchOptions::Output::readable);
    EXPECT_EQ(options.intervalMinutes, 5u);
    EXPECT_FALSE(options.count);
    EXPECT_FALSE(options.timeoutSeconds);

    WatchOptions all;
    ASSERT_TRUE(parseWatchOptions({"--json", "--type", "XPL-TRIG", "--source=acme-*", "--schema", "x10.*", "--count",
                                   "3", "--timeout=10", "--interval", "1"},
                                  all, error))
        << error;
    EXPECT_EQ(all.output, WatchOptions::Output::json);
    EXPECT_EQ(all.type, "xpl-trig");
    EXPECT_EQ(all.sourcePattern, "acme-*");
    EXPECT_EQ(all.schemaPattern, "x10.*");
    EXPECT_EQ(all.count, 3u);
    EXPECT_EQ(all.timeoutSeconds, 10u);
    EXPECT_EQ(all.intervalMinutes, 1u);
}

TEST(WatchOptions, WhatCannotBeRead) {
    const std::vector<std::vector<std::string>> cases = {
        {"--json", "--raw"}, {"--type", "xpl-cmd"}, {"--count", "0"}, {"--count"},      {"--timeout", "-1"},
        {"--interval", "0"}, {"--interval", "61"},  {"--colour", "red"}, {"extra"},
    };
    for (const auto& words : cases) {
        WatchOptions options;
        std::string error;
        EXPECT_FALSE(parseWatchOptions(words, options, error)) << ::testing::PrintToString(words);
        EXPECT_FALSE(error.empty());
    }
}

TEST(Pattern, AStarStandsForAnyRun) {
    struct Case {
        const char* pattern;
        std::string text;
        bool matches;
    };
    const Case cases[] = {
        {"*", "", true},           {"*", "anything", true},         {"", "", true},
        {"", "x", false},          {"x10.basic", "x10.basic", true}, {"X10.*", "x10.basic", true},
        {"x10.*", "x10.", true},   {"x10.*", "x10", false},         {"*.basic", "x10.basic", true},
        {"a*b*c", "abc", true},    {"a*b*c", "aXbYc", true},        {"a*b*c", "aXbY", false},
        {"*a*a*a*a*b", std::string(40, 'a'), false},        {"acme-*.den", "acme-lamp.den", true},
        {"acme-*.den", "acme-lamp.hall", false},                    {"**", "x", true},
    };
    for (const Case& c : cases) EXPECT_EQ(matchesPattern(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
}

}  // namespace
