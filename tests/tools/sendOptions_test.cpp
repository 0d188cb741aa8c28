/*
 * Checks kelbrin-send in its two stages: parseSendOptions turns words and standard input into
 * SendOptions, and composeMessage turns those into an xPL message. The stages refuse different
 * things. The first rejects words it cannot read, such as a bad port or a body word without "=",
 * while the second rejects fields that break the message format. For that reason the compose tests
 * first assert that parsing succeeds, and only then look at the fault.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/send/options.h"
#include "xpl/address.h"

namespace {

// True when the words make a message to send; error holds the reason otherwise.
bool parse(const std::vector<std::string>& words, SendOptions& options, std::string& error,
           const std::string& input = "") {
    // The string stands in for standard input, which the parser reads where the word "-" appears.
    std::istringstream stream(input);
    const CommandLine commandLine = parseSendOptions(words, stream, options);
    error = commandLine.text;
    // Help and version also give false here, so tests that must tell them from a refusal call
    // parseSendOptions themselves.
    return commandLine.outcome == CommandLine::Outcome::run;
}

TEST(SendOptions, DefaultsAndEveryOption) {
    SendOptions options;
    std::string error;
    // Only the schema is required; the checks below pin the default of each option left out,
    // except the interval.
    ASSERT_TRUE(parse({"-c", "x10.basic", "device=a1", "command=on"}, options, error)) << error;
    EXPECT_EQ(options.type, "xpl-cmnd");
    EXPECT_EQ(options.target, "*");
    EXPECT_TRUE(options.source.empty());
    EXPECT_FALSE(options.toAddress);
    EXPECT_EQ(options.toPort, 3865);
    EXPECT_EQ(options.repeat, 1u);
    ASSERT_EQ(options.body.size(), 2u);
    EXPECT_EQ(options.body[1], (std::pair<std::string, std::string>("command", "on")));

    SendOptions all;
    // Short and long names, and values both after a space and after "=", are mixed so that each
    // form is read at least once.
    ASSERT_TRUE(parse({"-t", "xpl-trig", "--source=acme-a.b", "-d", "acme-c.d", "--schema", "s.t", "--to",
                       "127.0.0.2:50123", "--repeat", "3", "--interval=20", "v=a=b"},
                      all, error))
        << error;
    EXPECT_EQ(all.type, "xpl-trig");
    EXPECT_EQ(all.source, "acme-a.b");
    EXPECT_EQ(all.target, "acme-c.d");
    EXPECT_EQ(all.schema, "s.t");
    EXPECT_EQ(all.toAddress, xpl::parseAddress("127.0.0.2"));
    EXPECT_EQ(all.toPort, 50123);
    EXPECT_EQ(all.repeat, 3u);
    EXPECT_EQ(all.intervalMilliseconds, 20u);
    // The word splits at its first "=", so "v=a=b" is the name v with the value "a=b".
    EXPECT_EQ(all.body[0].second, "a=b");
}

TEST(SendOptions, TheBodyFromStandardInput) {
    SendOptions options;
    std::string error;
    // The input replaces the "-" in place, giving first, second, name, last. The carriage return
    // is dropped from "second=2", the empty line and the line of spaces are skipped, and the space
    // inside "x y" stays.
    ASSERT_TRUE(parse({"-c", "a.b", "first=1", "-", "last=3"}, options, error, "second=2\r\n\n  \nname=x y\n"))
        << error;
    ASSERT_EQ(options.body.size(), 4u);
    EXPECT_EQ(options.body[1].second, "2");
    EXPECT_EQ(options.body[2].second, "x y");
    EXPECT_EQ(options.body[3].first, "last");
    // A line of input is held to the same rule as a word: without "=" the whole call is refused.
    EXPECT_FALSE(parse({"-c", "a.b", "-"}, options, error, "no equals sign\n"));
}

// Each refusal names the option and what is wrong with it.
TEST(SendOptions, WhatCannotBeReadAndWhy) {
    // The words given, then the exact reason expected. The address is judged before the port, so
    // "host:99999" is refused for its host. A repeat of 0 is a number out of range, whereas -1
    // does not count as a whole number at all. Two unknown options are reported together, in the
    // plural form.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "-c/--schema class.type is required"},
        {{"device=a1"}, "-c/--schema class.type is required"},
        {{"-c"}, "--schema: 1 required CLASS.TYPE missing"},
        {{"-c", "a.b", "word"}, "body: \"name=value\" expected, not a word without \"=\""},
        {{"-c", "a.b", "--to", "300.1.1.1"}, "--to: 300.1.1.1 is not an IPv4 address"},
        {{"-c", "a.b", "--to", "host:99999"}, "--to: host is not an IPv4 address"},
        {{"-c", "a.b", "--to", "127.0.0.1:0"}, "--to: 0 is not a port in 1..65535"},
        {{"-c", "a.b", "--to", "127.0.0.1:70000"}, "--to: 70000 is not a port in 1..65535"},
        {{"-c", "a.b", "--repeat", "0"}, "--repeat: 0 not in range 1..1000000"},
        {{"-c", "a.b", "--repeat", "-1"}, "--repeat: -1 is not a whole number in 1..1000000"},
        {{"-c", "a.b", "--interval", "1x"}, "--interval: 1x is not a whole number in 0..3600000"},
        {{"-c", "a.b", "--interval", "abc"}, "--interval: abc is not a whole number in 0..3600000"},
        {{"-c", "a.b", "--colour", "red"}, "The following argument was not expected: --colour"},
        {{"-c", "a.b", "--colour", "--shade"}, "The following arguments were not expected: --colour --shade"},
        {{"--bogus", "-c", "a.b"}, "The following argument was not expected: --bogus"},
    };
    for (const auto& [words, reason] : cases) {
        SendOptions options;
        std::istringstream input;
        const CommandLine commandLine = parseSendOptions(words, input, options);
        // The outcome is compared directly, because the parse helper would also return false for
        // help or version.
        EXPECT_EQ(commandLine.outcome, CommandLine::Outcome::refused) << ::testing::PrintToString(words);
        EXPECT_EQ(commandLine.text, reason) << ::testing::PrintToString(words);
    }
}

TEST(SendOptions, HelpAndVersionAnswerWhateverElseIsGiven) {
    // The last list holds "word", which has no "=" and would be refused without --help.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--help"}, {"-h"}, {"-c", "a.b", "--repeat", "2", "word", "--help"}}) {
        SendOptions options;
        std::istringstream input;
        const CommandLine help = parseSendOptions(words, input, options);
        EXPECT_EQ(help.outcome, CommandLine::Outcome::help) << ::testing::PrintToString(words);
        EXPECT_NE(help.text.find("Usage: kelbrin-send [OPTIONS] [body...]"), std::string::npos) << help.text;
        EXPECT_NE(help.text.find("--interval MS"), std::string::npos) << help.text;
        EXPECT_NE(help.text.find("exit codes: 0 sent, 1 network error, 2 bad input, 130 stopped"), std::string::npos) << help.text;
    }
    SendOptions options;
    std::istringstream input;
    const CommandLine version = parseSendOptions({"--version"}, input, options);
    EXPECT_EQ(version.outcome, CommandLine::Outcome::version);
    EXPECT_EQ(version.text, "kelbrin-send " KELBRIN_VERSION);
}

// The last --to is the destination, its port included: one without a port means port 3865.
TEST(SendOptions, AnOptionGivenTwiceTakesItsLastValue) {
    struct Case {
        std::vector<std::string> words;
        std::string address;
        std::uint16_t port;
    };
    const Case cases[] = {
        {{"--to", "127.0.0.1:4000", "--to", "127.0.0.1"}, "127.0.0.1", 3865},
        {{"--to", "127.0.0.2:4000", "--to", "127.0.0.3:5000"}, "127.0.0.3", 5000},
        {{"--to", "127.0.0.1:4000", "--to", "255.255.255.255"}, "255.255.255.255", 3865},
        {{"--to", "127.0.0.1", "--to", "127.0.0.2:4000"}, "127.0.0.2", 4000},
    };
    for (const Case& given : cases) {
        std::vector<std::string> words{"-c", "a.b"};
        words.insert(words.end(), given.words.begin(), given.words.end());
        SendOptions options;
        std::string error;
        ASSERT_TRUE(parse(words, options, error)) << error;
        // The broadcast address is expected as xpl::noAddress, so that case names the constant
        // instead of going through parseAddress.
        const std::uint32_t address = given.address == "255.255.255.255" ? xpl::noAddress : xpl::parseAddress(given.address);
        EXPECT_EQ(options.toAddress, address) << ::testing::PrintToString(words);
        EXPECT_EQ(options.toPort, given.port) << ::testing::PrintToString(words);
    }
    SendOptions options;
    std::string error;
    // The same rule holds for a plain number: 5 and then 2 leaves 2, neither a sum nor an error.
    ASSERT_TRUE(parse({"-c", "a.b", "--repeat", "5", "--repeat", "2"}, options, error)) << error;
    EXPECT_EQ(options.repeat, 2u);
}

TEST(SendOptions, TheBroadcastAddressIsADestination) {
    SendOptions options;
    std::string error;
    // An address that equals xpl::noAddress must be accepted here, and not be taken for text that
    // failed to parse.
    ASSERT_TRUE(parse({"-c", "a.b", "--to", "255.255.255.255"}, options, error));
    EXPECT_EQ(options.toAddress, xpl::noAddress);
}

// Words that the option parser accepts but composeMessage must refuse, with the start of the fault
// it should give.
struct BadField {
    std::vector<std::string> words;
    std::string field;
};

TEST(ComposeMessage, EachBadFieldIsNamed) {
    const std::string longValue(129, 'v');
    // Body items are numbered from 1, so "bad name=x" behind a good item is item 2. The last case
    // puts an escape byte into a value, which must be stopped before it is sent.
    const BadField cases[] = {
        {{"-t", "xpl-cmd", "-c", "a.b"}, "type: "},
        {{"-s", "acme_x.y", "-c", "a.b"}, "source: "},
        {{"-s", "abcdefghi-x.y", "-c", "a.b"}, "source: "},
        {{"-d", "acme", "-c", "a.b"}, "target: "},
        {{"-c", "toolongclass.b"}, "schema: "},
        {{"-c", "ab"}, "schema: "},
        {{"-c", "a.b", "=x"}, "body item 1 name: "},
        {{"-c", "a.b", "ok=1", "bad name=x"}, "body item 2 name: "},
        {{"-c", "a.b", "n=" + longValue}, "body item 1 value: "},
        {{"-c", "a.b", "n=a\x1b[31mb"}, "body item 1 value: "},
    };
    for (const BadField& bad : cases) {
        SendOptions options;
        std::string error;
        // If parsing failed here, the case would prove nothing about composeMessage.
        ASSERT_TRUE(parse(bad.words, options, error)) << error;
        std::string fault;
        EXPECT_EQ(composeMessage(options, "kelbrin-send.host", fault), nullptr) << bad.field;
        // Only the start is compared: the fault must name the right field, while the wording after
        // it is free to change.
        EXPECT_TRUE(fault.starts_with(bad.field)) << fault;
    }
}

TEST(ComposeMessage, AMessageTooLongForAReceiverIsRefused) {
    SendOptions options;
    std::string error;
    std::vector<std::string> words{"-c", "a.b"};
    // Each value of 120 characters is acceptable alone, unlike the 129 in the test above. Together
    // the twenty items take 10 * 124 + 10 * 125 = 2490 bytes with names and line ends, so the
    // fault concerns the message as a whole.
    for (int item = 0; item < 20; ++item) words.push_back("n" + std::to_string(item) + "=" + std::string(120, 'v'));
    ASSERT_TRUE(parse(words, options, error));
    std::string fault;
    EXPECT_EQ(composeMessage(options, "kelbrin-send.host", fault), nullptr);
    EXPECT_TRUE(fault.starts_with("message: ")) << fault;
}

TEST(ComposeMessage, TheFieldsAreLoweredAndTheBodyKeptInOrder) {
    SendOptions options;
    std::string error;
    // The type, the schema and the name Device are expected in lower case, but the value A1 keeps
    // its capital.
    ASSERT_TRUE(parse({"-t", "XPL-STAT", "-c", "X10.Basic", "Device=A1", "command=on"}, options, error));
    std::string fault;
    xpl::xplMsg* message = composeMessage(options, "kelbrin-send.host", fault);
    ASSERT_NE(message, nullptr) << fault;
    const char* text = nullptr;
    const std::int32_t length = message->getText(&text);
    // The expected length of 89 is 88 characters of text and the closing zero byte, which getText
    // counts too. The literal needs its length spelled out, since a string built from a plain
    // pointer would stop before that zero.
    EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)),
              std::string("xpl-stat\n{\nhop=1\nsource=kelbrin-send.host\ntarget=*\n}\nx10.basic\n{\ndevice=A1\n"
                          "command=on\n}\n\0",
                          89));
    // The caller owns the composed message and has to release it, after the last use of text.
    message->release();
}

}  // namespace
