/*
 * Checks how a received message is shown, as a readable block for people and as one JSON line for
 * programs. Each test parses wire text into a Held, formats it with the shared sample arrival, and
 * compares the result. Message text comes from the network, so both forms must come out as plain
 * ASCII whatever bytes it holds.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tools/watch/display.h"
#include "xpl/address.h"

namespace {

// Owns one parsed message and releases it at the end of the test, also when an ASSERT leaves
// early. message is null when the text does not parse, so tests check it before they dereference
// it. Copying is deleted because two owners would release the same message twice.
struct Held {
    explicit Held(const std::string& text) : message(xpl::xplMsg::parse(text.c_str())) {}
    ~Held() {
        if (message) message->release();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    xpl::xplMsg* message;
};

// 2024-05-01T12:34:56.789Z.
constexpr os::Ticks sampleTime = (1714566896789LL * 10'000) + 116'444'736'000'000'000LL;

const Arrival arrival{sampleTime, xpl::parseAddress("127.0.0.1")};

bool isPlainAscii(const std::string& text) {
    for (const char byte : text) {
        // Where char is signed, bytes from 0x80 up are negative; the cast lets the comparison with
        // 0x7F catch them.
        const auto code = static_cast<unsigned char>(byte);
        if ((code < 0x20 && byte != '\n') || code >= 0x7F) return false;
    }
    return true;
}

TEST(Display, TimeIsUtcWithMilliseconds) {
    EXPECT_EQ(timeText(sampleTime), "2024-05-01T12:34:56.789Z");
    // This many ticks is the Unix epoch itself, so the milliseconds must print as zeros rather
    // than vanish.
    EXPECT_EQ(timeText(116'444'736'000'000'000LL), "1970-01-01T00:00:00.000Z");
}

TEST(Display, AReadableBlockShowsEveryField) {
    Held held("xpl-trig\n{\nhop=2\nsource=acme-lamp.den\ntarget=*\n}\nx10.basic\n{\ndevice=a1\ndevice=a2\ncommand=on\n}\n");
    ASSERT_NE(held.message, nullptr);
    EXPECT_EQ(readableBlock(*held.message, arrival),
              "2024-05-01T12:34:56.789Z from 127.0.0.1\n"
              "  xpl-trig hop=2 acme-lamp.den -> *\n"
              "  x10.basic\n"
              "    device=a1\n"
              "    device=a2\n"
              "    command=on\n"
              "\n");
}

// Whatever the reader lets through, the terminal gets escaped text only.
TEST(Display, ControlCharactersAndNonAsciiFromTheNetworkAreEscaped) {
    // Control bytes sit in the source, the schema, a field name and a value. The value also holds
    // a valid two-byte UTF-8 character, the byte FF, which UTF-8 never uses, and a 01.
    Held held("xpl-cmnd\n{\nhop=1\nsource=ac\x1b]0;x\x07-a.b\ntarget=*\n}\nsch\x9b.t\n{\nv\x1b[m=\x1b[2J\xc3\xa9\xff\x01\n}\n");
    ASSERT_NE(held.message, nullptr);
    const std::string block = readableBlock(*held.message, arrival);
    EXPECT_TRUE(isPlainAscii(block)) << block;
    // The block escapes byte by byte, so even the valid UTF-8 character appears as \xC3\xA9.
    EXPECT_NE(block.find("\\x1B[2J\\xC3\\xA9\\xFF\\x01"), std::string::npos) << block;

    const std::string line = jsonLine(*held.message, arrival);
    EXPECT_TRUE(isPlainAscii(line)) << line;
    ASSERT_EQ(line.back(), '\n');
    // The first newline is also the last character, which keeps one message to one line for
    // programs that read line by line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const auto parsed = nlohmann::json::parse(line);
    // The valid UTF-8 comes back as it was; the byte that is no UTF-8 reads as U+FFFD.
    EXPECT_EQ(parsed["body"][0]["value"], "\x1b[2J\xc3\xa9\xef\xbf\xbd\x01");
    EXPECT_EQ(parsed["source"], "ac\x1b]0;x\x07-a.b");
}

// The arrival first, then the fields in the message's own order.
TEST(Display, AJsonLineHoldsEveryFieldInOrder) {
    Held held("xpl-stat\n{\nhop=1\nsource=acme-lamp.den\ntarget=acme-hub.x\n}\nx10.basic\n{\ndevice=a1\ncommand=on\n}\n");
    ASSERT_NE(held.message, nullptr);
    // The line is compared as text because a parsed nlohmann::json object sorts its keys and would
    // hide a wrong order. hop is a number, while the values of the body stay strings.
    EXPECT_EQ(jsonLine(*held.message, arrival),
              R"({"time":"2024-05-01T12:34:56.789Z","from":"127.0.0.1","type":"xpl-stat","hop":1,)"
              R"("source":"acme-lamp.den","target":"acme-hub.x","schema":"x10.basic",)"
              R"("body":[{"name":"device","value":"a1"},{"name":"command","value":"on"}],)"
              R"("values":{"device":"a1","command":"on"}})"
              "\n");
}

// values gives each name its last value, where the body keeps them all in order.
TEST(Display, AJsonLineGivesEachRepeatedNameItsLastValue) {
    Held held("xpl-stat\n{\nhop=1\nsource=acme-meter.hall\ntarget=*\n}\nsensor.basic\n{\n"
              "device=m1\ncurrent=20\ndevice=m2\ncurrent=21.5\n}\n");
    ASSERT_NE(held.message, nullptr);
    const auto parsed = nlohmann::json::parse(jsonLine(*held.message, arrival));
    // device goes from m1 to m2 and current from 20 to 21.5; the body still has all four items.
    EXPECT_EQ(parsed["values"], nlohmann::json::parse(R"({"device":"m2","current":"21.5"})"));
    EXPECT_EQ(parsed["body"].size(), 4u);
}

}  // namespace
