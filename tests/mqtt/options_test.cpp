/*
 * Checks how the bridge's command line is turned into options and an outcome. The words go to
 * parseMqttOptions, which fills in the settings file and whether it was chosen, and returns an
 * outcome with the text that belongs to it: a reason, the help or the version. Expected default
 * paths are built with os::settingsFilePath, so the tests hold wherever that function places the
 * file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/mqtt/options.h"

namespace {

TEST(MqttOptions, TheDefaultFileOrTheOneNamed) {
    MqttOptions options;
    ASSERT_EQ(parseMqttOptions({}, options).outcome, CommandLine::Outcome::run);
    EXPECT_EQ(options.settingsFile, os::settingsFilePath("kelbrin-mqtt.conf"));
    EXPECT_FALSE(options.chosen) << "the default file may be missing";
    // Both spellings, two words or one joined by an equals sign, must give the same result.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--config", "/srv/bridge.conf"}, {"--config=/srv/bridge.conf"}}) {
        MqttOptions named;
        ASSERT_EQ(parseMqttOptions(words, named).outcome, CommandLine::Outcome::run);
        EXPECT_EQ(named.settingsFile, "/srv/bridge.conf");
        EXPECT_TRUE(named.chosen);
    }
}

// An empty value is told apart by its spelling: "--config=" counts as a missing FILE, while an
// empty second word is a file name that is empty.
TEST(MqttOptions, WhatCannotBeReadAndWhy) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--config"}, "--config: 1 required FILE missing"},
        {{"--config="}, "--config: 1 required FILE missing"},
        {{"--config", ""}, "--config: a file name is required"},
        {{"extra"}, "The following argument was not expected: extra"},
        {{"--bogus"}, "The following argument was not expected: --bogus"},
    };
    for (const auto& [words, reason] : cases) {
        MqttOptions options;
        const CommandLine commandLine = parseMqttOptions(words, options);
        EXPECT_EQ(commandLine.outcome, CommandLine::Outcome::refused) << ::testing::PrintToString(words);
        EXPECT_EQ(commandLine.text, reason) << ::testing::PrintToString(words);
    }
}

TEST(MqttOptions, HelpAndVersion) {
    MqttOptions options;
    const CommandLine help = parseMqttOptions({"--help"}, options);
    EXPECT_EQ(help.outcome, CommandLine::Outcome::help);
    const std::string defaultFile = "(default " + os::settingsFilePath("kelbrin-mqtt.conf") + ")";
    // The run of spaces is part of the check, so a change to the help's column width fails here.
    EXPECT_NE(help.text.find("--config FILE               the settings file " + defaultFile), std::string::npos)
        << help.text;
    EXPECT_NE(help.text.find("2 bad command line or settings file"), std::string::npos) << help.text;
    const CommandLine version = parseMqttOptions({"--version"}, options);
    EXPECT_EQ(version.outcome, CommandLine::Outcome::version);
    // The two literals are joined by the compiler, so KELBRIN_VERSION must be defined as a string
    // literal.
    EXPECT_EQ(version.text, "kelbrin-mqtt " KELBRIN_VERSION);
}

}  // namespace
