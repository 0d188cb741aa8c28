/*
 * Checks how kelbrin-ctl reads its command line and how it lays out what it prints.
 * parseCtlOptions fills the CtlOptions it is handed and returns an outcome (run, refused, help or
 * version), with the text that goes with it, so each test reads the outcome before it relies on
 * the options. Each parse gets a fresh CtlOptions, which keeps one case's values out of the next.
 * The report tests compare whole texts, so a changed column width, escape or line end fails them.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tools/ctl/options.h"
#include "tools/ctl/report.h"

namespace {

TEST(CtlOptions, EveryCommandAndOption) {
    // A command alone leaves every option at its default; the empty channel is what stands for the
    // user's own.
    for (const char* command : {"status", "clients", "trace", "metrics"}) {
        CtlOptions options;
        const CommandLine commandLine = parseCtlOptions({command}, options);
        ASSERT_EQ(commandLine.outcome, CommandLine::Outcome::run) << commandLine.text;
        EXPECT_EQ(options.command, command);
        EXPECT_TRUE(options.channel.empty()) << "the channel of this user";
        EXPECT_FALSE(options.json);
        EXPECT_FALSE(options.http);
        EXPECT_TRUE(options.output.empty());
    }
    CtlOptions options;
    // Options may stand before or after the command, and a value may follow an equals sign. The
    // --output case below gives its value as a separate word, and its backslashes must arrive
    // unchanged.
    const CommandLine commandLine = parseCtlOptions({"--json", "clients", "--channel=/srv/hub/control"}, options);
    ASSERT_EQ(commandLine.outcome, CommandLine::Outcome::run) << commandLine.text;
    EXPECT_EQ(options.command, "clients");
    EXPECT_EQ(options.channel, "/srv/hub/control");
    EXPECT_TRUE(options.json);
    CtlOptions http;
    ASSERT_EQ(parseCtlOptions({"metrics", "--http"}, http).outcome, CommandLine::Outcome::run);
    EXPECT_TRUE(http.http);
    CtlOptions file;
    ASSERT_EQ(parseCtlOptions({"--output", "C:\\textfile_inputs\\kelbrin.prom", "metrics"}, file).outcome,
              CommandLine::Outcome::run);
    EXPECT_EQ(file.output, "C:\\textfile_inputs\\kelbrin.prom");
}

// Each refusal names what is wrong; the exit code (2) is main's.
TEST(CtlOptions, WhatCannotBeReadAndWhy) {
    // The reasons are compared word for word. "statuses" shows that a command must match whole,
    // and a second command is refused as a surplus argument. The rules that tie an option to a
    // command hold whichever of the two comes first.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "a command is required: status, clients, trace or metrics"},
        {{"--json"}, "a command is required: status, clients, trace or metrics"},
        {{"bogus"}, "command: bogus not in {status,clients,trace,metrics}"},
        {{"statuses"}, "command: statuses not in {status,clients,trace,metrics}"},
        {{"status", "clients"}, "The following argument was not expected: clients"},
        {{"--json", "trace"}, "--json: the trace has no JSON form, only status and clients"},
        {{"--json", "metrics"}, "--json: the metrics have no JSON form, only status and clients"},
        {{"--http", "status"}, "--http: for metrics only"},
        {{"trace", "--output", "kelbrin.prom"}, "--output: for metrics only"},
        {{"metrics", "--http", "--output", "kelbrin.prom"}, "--http and --output: one or the other"},
        {{"status", "--channel"}, "--channel: 1 required NAME missing"},
        {{"--bogus", "status"}, "The following argument was not expected: --bogus"},
    };
    for (const auto& [words, reason] : cases) {
        CtlOptions options;
        const CommandLine commandLine = parseCtlOptions(words, options);
        EXPECT_EQ(commandLine.outcome, CommandLine::Outcome::refused) << ::testing::PrintToString(words);
        EXPECT_EQ(commandLine.text, reason) << ::testing::PrintToString(words);
    }
}

TEST(CtlOptions, HelpAndVersion) {
    // Help wins over the other checks: trace with --json is refused above, yet with --help added
    // it gives the help text. The first list spells out its type because the loop deduces the
    // element type from it.
    for (const std::vector<std::string>& words : {std::vector<std::string>{"--help"}, {"-h"}, {"trace", "--json", "--help"}}) {
        CtlOptions options;
        const CommandLine help = parseCtlOptions(words, options);
        EXPECT_EQ(help.outcome, CommandLine::Outcome::help) << ::testing::PrintToString(words);
        EXPECT_NE(help.text.find("Usage: kelbrin-ctl [OPTIONS] [command]"), std::string::npos) << help.text;
        EXPECT_NE(help.text.find("  trace    the hub's trace lines"), std::string::npos) << help.text;
        EXPECT_NE(help.text.find("3 access refused or channel not trusted"), std::string::npos) << help.text;
    }
    CtlOptions options;
    const CommandLine version = parseCtlOptions({"--version"}, options);
    EXPECT_EQ(version.outcome, CommandLine::Outcome::version);
    // The two literals are joined at compile time, so KELBRIN_VERSION must be a string literal.
    EXPECT_EQ(version.text, "kelbrin-ctl " KELBRIN_VERSION);
}

TEST(CtlReport, TheClientsHeaderGivesTheIntervalsUnitAndTheColumnsLineUp) {
    // The second client takes the columns to wide values: a 15-character address, the interval
    // 65535 and an expiry of twice that many minutes, 65535 * 2 * 60 = 7864200 seconds.
    const nlohmann::json clients = nlohmann::json::parse(R"([
        {"port": 50123, "address": "127.0.0.1", "interval": 5, "secondsSinceHeartbeat": 12, "secondsUntilExpiry": 588},
        {"port": 7, "address": "192.168.100.200", "interval": 65535, "secondsSinceHeartbeat": 0,
         "secondsUntilExpiry": 7864200}])");
    const std::string text = clientsText(clients);
    // Port and address are aligned left, the other columns right. Interval cells are bare numbers
    // because the header names minutes, while the times carry their s.
    EXPECT_EQ(text,
              "port   address          interval (min)  since heartbeat  until expiry\n"
              "50123  127.0.0.1                     5              12s          588s\n"
              "7      192.168.100.200           65535               0s      7864200s\n");
}

TEST(CtlReport, EveryTraceLineStartsWithItsTimeAndKeepsItsEscapedText) {
    EXPECT_EQ(traceText("Adding new client on port 50000 at 127.0.0.1", "17:45:02.123"),
              "17:45:02.123 Adding new client on port 50000 at 127.0.0.1\n");
    // The six newlines part the text into seven lines, so the empty pieces before the first and
    // after the last get a time too. The escape byte comes out as the visible characters \x1B and
    // cannot steer a terminal; the backslash is doubled so that a received one is not mistaken for
    // the start of such an escape.
    EXPECT_EQ(traceText("\nMessage Received:\nxpl-trig\n{\ntitle=\x1b[2J\\\n}\n", "09:00:00.000"),
              "09:00:00.000 \n09:00:00.000 Message Received:\n09:00:00.000 xpl-trig\n09:00:00.000 {\n"
              "09:00:00.000 title=\\x1B[2J\\\\\n09:00:00.000 }\n09:00:00.000 \n");
}

// The hour depends on the zone; the seconds and milliseconds do not.
TEST(CtlReport, TheLocalTimeOfDayHasMilliseconds) {
    // 2024-05-01T12:34:56.789Z.
    const os::Ticks time = 1714566896789LL * 10'000 + os::unixEpochTicks;
    // Only the range of the minutes is checked, since a zone may be shifted by part of an hour.
    const std::string text = localTimeOfDay(time);
    EXPECT_TRUE(std::regex_match(text, std::regex(R"([0-2]\d:[0-5]\d:56\.789)"))) << text;
    // A tick is 100 ns, so 2'110'000 of them are 211 ms: 56.789 s becomes 57.000, which checks the
    // carry into the seconds and that the zeros are written out.
    EXPECT_TRUE(std::regex_match(localTimeOfDay(time + 2'110'000), std::regex(R"([0-2]\d:[0-5]\d:57\.000)")));
}

}  // namespace
