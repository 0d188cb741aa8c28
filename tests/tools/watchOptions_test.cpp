/*
 * Checks how the words of a command line become a WatchOptions, and how a pattern with stars is
 * matched against a text. The option tests hand parseWatchOptions the words without a program
 * name, then read the options it filled in through the reference and the CommandLine it returned,
 * whose outcome tells whether to run and whose text holds the message if not. Refusals and the
 * version are compared as whole texts, help only by its start and two fragments. The pattern test
 * uses none of the option code.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/watch/options.h"
#include "tools/watch/pattern.h"

namespace {

// True when the words leave the watcher to run; error holds the reason otherwise.
bool parses(const std::vector<std::string>& words, WatchOptions& options, std::string& error) {
    // The text is handed out whatever the outcome, so a failed ASSERT_TRUE can print the reason.
    const CommandLine commandLine = parseWatchOptions(words, options);
    error = commandLine.text;
    return commandLine.outcome == CommandLine::Outcome::run;
}

TEST(WatchOptions, DefaultsAndEveryOption) {
    WatchOptions options;
    std::string error;
    ASSERT_TRUE(parses({}, options, error));
    EXPECT_EQ(options.output, WatchOptions::Output::readable);
    EXPECT_EQ(options.intervalMinutes, 5u);
    // 0 is refused as a value for --count, so a false count can only mean that none was given.
    EXPECT_FALSE(options.count);
    EXPECT_FALSE(options.timeoutSeconds);

    // A fresh object, so no value of the first parse can pass for one read here. The words mix
    // both spellings, "--count 3" as two words and "--timeout=10" as one.
    WatchOptions all;
    ASSERT_TRUE(parses({"--json", "--type", "XPL-TRIG", "--source=acme-*", "--schema", "x10.*", "--count",
                                   "3", "--timeout=10", "--interval", "1"},
                                  all, error))
        << error;
    EXPECT_EQ(all.output, WatchOptions::Output::json);
    // The type is stored in lower case, XPL-TRIG as xpl-trig.
    EXPECT_EQ(all.type, "xpl-trig");
    EXPECT_EQ(all.sourcePattern, "acme-*");
    EXPECT_EQ(all.schemaPattern, "x10.*");
    EXPECT_EQ(all.count, 3u);
    EXPECT_EQ(all.timeoutSeconds, 10u);
    EXPECT_EQ(all.intervalMinutes, 1u);
}

// Each refusal names the option and what is wrong with it.
TEST(WatchOptions, WhatCannotBeReadAndWhy) {
    // A number outside the range and a text that is no whole number get different wordings: 61 is
    // "not in range 1..60", abc "is not a whole number". The value is echoed as given, hence the
    // two spaces before 5.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--json", "--raw"}, "--json excludes --raw"},
        {{"--raw", "--json"}, "--json excludes --raw"},
        {{"--type", "xpl-cmd"}, "--type: must be xpl-cmnd, xpl-stat or xpl-trig, not xpl-cmd"},
        {{"--count", "0"}, "--count: 0 not in range 1..4294967295"},
        {{"--count", "4294967296"}, "--count: 4294967296 not in range 1..4294967295"},
        {{"--count"}, "--count: 1 required N:1..4294967295 missing"},
        {{"--timeout", "-1"}, "--timeout: -1 is not a whole number in 1..31536000"},
        {{"--timeout", " 5"}, "--timeout:  5 is not a whole number in 1..31536000"},
        {{"--interval", "abc"}, "--interval: abc is not a whole number in 1..60"},
        {{"--interval", "0"}, "--interval: 0 not in range 1..60"},
        {{"--interval", "61"}, "--interval: 61 not in range 1..60"},
        {{"--colour", "red"}, "The following arguments were not expected: --colour red"},
        {{"--bogus"}, "The following argument was not expected: --bogus"},
        {{"extra"}, "The following argument was not expected: extra"},
    };
    for (const auto& [words, reason] : cases) {
        WatchOptions options;
        // Called directly because parses() returns the same false for refused, help and version.
        const CommandLine commandLine = parseWatchOptions(words, options);
        EXPECT_EQ(commandLine.outcome, CommandLine::Outcome::refused) << ::testing::PrintToString(words);
        EXPECT_EQ(commandLine.text, reason) << ::testing::PrintToString(words);
    }
}

TEST(WatchOptions, HelpAndVersion) {
    WatchOptions options;
    // A stray "extra" is refused on its own, but --help wins over it even as the last word.
    const CommandLine help = parseWatchOptions({"--count", "3", "extra", "--help"}, options);
    EXPECT_EQ(help.outcome, CommandLine::Outcome::help);
    EXPECT_TRUE(help.text.starts_with("kelbrin-watch: an xPL client")) << help.text;
    EXPECT_NE(help.text.find("Usage: kelbrin-watch [OPTIONS]"), std::string::npos) << help.text;
    EXPECT_NE(help.text.find("exit codes: 0 ended"), std::string::npos) << help.text;
    const CommandLine version = parseWatchOptions({"--version"}, options);
    EXPECT_EQ(version.outcome, CommandLine::Outcome::version);
    EXPECT_EQ(version.text, "kelbrin-watch " KELBRIN_VERSION);
}

// An option given twice takes its last value, as a shell alias with options of its own expects.
TEST(WatchOptions, TheLastOfAnOptionGivenTwiceHolds) {
    WatchOptions options;
    std::string error;
    // Both spellings count as the same option: --count 2, then --count=7, gives 7.
    ASSERT_TRUE(parses({"--count", "2", "--count=7", "--type", "xpl-stat", "--type", "XPL-CMND"}, options, error))
        << error;
    EXPECT_EQ(options.count, 7u);
    EXPECT_EQ(options.type, "xpl-cmnd");
}

TEST(Pattern, AStarStandsForAnyRun) {
    struct Case {
        const char* pattern;
        std::string text;
        bool matches;
    };
    // A star also stands for nothing, so "x10.*" matches "x10." but not "x10", which lacks the
    // dot. The 40 a's offer 91,390 placements for the four a's of "*a*a*a*a*b", none followed by a
    // b, which is costly for a matcher that retries every star.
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
