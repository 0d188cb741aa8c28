// What payloads from the broker become on the network: one message that keeps every rule, or
// nothing at all.
#include <gtest/gtest.h>

#include "tools/mqtt/injection.h"

namespace {

// The hop is text, not a number, so that the tests can also put counts such as 10 or -1 in the
// header. The body is pasted in as it stands and must bring its own line feeds, or the closing
// brace would land on its last line.
std::string message(const std::string& hop, const std::string& source = "acme-lamp.den",
                    const std::string& body = "device=a1\ncommand=on\n") {
    return "xpl-trig\n{\nhop=" + hop + "\nsource=" + source + "\ntarget=*\n}\nx10.basic\n{\n" + body + "}\n";
}

// The length that getText reports counts the closing zero byte, so the string returned here ends
// in '\0' and each expected text has to add one.
std::string textOf(xpl::xplMsg& built) {
    const char* text = nullptr;
    const std::int32_t length = built.getText(&text);
    return std::string(text, static_cast<std::size_t>(length));
}

TEST(Injection, ARawMessageGoesOnOneHopFurtherWithTheSameText) {
    // Hop counts 1 to 8 are the ones that may go on: 8 leaves as 9, the highest, and a message
    // that arrives with 9 is refused in the next test.
    for (int hop = 1; hop < 9; ++hop) {
        std::string fault;
        // Starts at the wrong value, so the check below fails if the call leaves the flag
        // untouched.
        bool pastHopLimit = true;
        xpl::xplMsg* relayed = relayedMessage(message(std::to_string(hop)), fault, pastHopLimit);
        // ASSERT ends the test here on null, before the message is dereferenced; the fault says
        // why it was refused.
        ASSERT_NE(relayed, nullptr) << fault;
        EXPECT_FALSE(pastHopLimit);
        EXPECT_EQ(textOf(*relayed), message(std::to_string(hop + 1)) + '\0');
        relayed->release();
    }
}

// The first three payloads have hop counts that cannot go up, and 10 and -1 are reported as 9 too.
// The cut at 40 bytes falls inside the target line, and the zero byte at 20 inside the word
// source. The last three are well formed but break a rule, so their fault names the field instead.
TEST(Injection, ARawPayloadThatIsNoGoodMessageIsRefused) {
    const struct {
        std::string payload;
        bool pastHopLimit;
        const char* fault;
    } cases[] = {
        {message("9"), true, "hop count 9 would pass 9"},
        {message("10"), true, "hop count 9 would pass 9"},
        {message("-1"), true, "hop count 9 would pass 9"},
        {"", false, "not an xPL message"},
        {"hello", false, "not an xPL message"},
        {message("1").substr(0, 40), false, "not an xPL message"},
        {std::string(message("1")).insert(20, 1, '\0'), false, "not an xPL message"},
        {message("1", "acme-lamp.den", std::string(2100, 'x') + "=1\n"), false, "not an xPL message"},
        {"xpl-info" + message("1").substr(8), false, "type: "},
        {message("1", "no_hyphen.x"), false, "source: "},
        {message("1", "acme-lamp.den", "na me=1\n"), false, "body item 1 name: "},
    };
    for (const auto& bad : cases) {
        std::string fault;
        // Begins as the opposite of what is expected, so each case proves that the flag is written
        // on refusal too.
        bool pastHopLimit = !bad.pastHopLimit;
        EXPECT_EQ(relayedMessage(bad.payload, fault, pastHopLimit), nullptr) << bad.payload;
        EXPECT_EQ(pastHopLimit, bad.pastHopLimit) << bad.payload;
        // Only the start of the fault is compared: after a field's name the wording of the rule is
        // left free.
        EXPECT_TRUE(fault.starts_with(bad.fault)) << bad.payload << ": " << fault;
    }
}

TEST(Injection, AJsonMessageSentToTheSiteTakesTheDefaultsAndKeepsItsBodyInOrder) {
    std::string fault;
    // Type and hop are left out and become xpl-cmnd and 1; the source comes from the second
    // argument.
    xpl::xplMsg* sent = sentMessage(R"({"schema":"x10.basic","target":"acme-lamp.den","body":[
        {"name":"device","value":"a1"},{"name":"command","value":"on"},{"name":"device","value":"a2"}]})",
                                    "kelbrin-mqtt.here", fault);
    ASSERT_NE(sent, nullptr) << fault;
    // Names keep the order in which they first appear, but a repeated name joins its first one:
    // device, command, device goes out as a1, a2, then on.
    EXPECT_EQ(textOf(*sent), std::string("xpl-cmnd\n{\nhop=1\nsource=kelbrin-mqtt.here\ntarget=acme-lamp.den\n}\n"
                                         "x10.basic\n{\ndevice=a1\ndevice=a2\ncommand=on\n}\n") + '\0');
    sent->release();
}

// Node-RED and Home Assistant send numbers and truth values as they are.
TEST(Injection, NumbersAndTruthValuesInTheBodyAreSentAsText) {
    std::string fault;
    // The extra key "values" is accepted and adds nothing to the message, while a key such as
    // "bogus" is refused in the next test. Without a target the message goes to *.
    xpl::xplMsg* sent = sentMessage(R"({"schema":"sensor.basic","body":[{"name":"current","value":21},
        {"name":"setpoint","value":21.5},{"name":"on","value":true},{"name":"device","value":"m1"}],
        "values":{"current":"21"}})",
                                    "kelbrin-mqtt.here", fault);
    ASSERT_NE(sent, nullptr) << fault;
    EXPECT_EQ(textOf(*sent), std::string("xpl-cmnd\n{\nhop=1\nsource=kelbrin-mqtt.here\ntarget=*\n}\n"
                                         "sensor.basic\n{\ncurrent=21\nsetpoint=21.5\non=true\ndevice=m1\n}\n") + '\0');
    sent->release();
}

// Body items are counted from 1 in the order of the payload, so a bad interval is item 1 in the
// hbeat case and item 2 in the config case. The \n inside the raw string is a JSON escape that
// becomes a real line feed only once parsed. 1e400 is too large for a double and already fails as
// JSON.
TEST(Injection, AJsonPayloadThatIsNoGoodMessageIsRefused) {
    const struct {
        const char* payload;
        const char* fault;
    } cases[] = {
        {"", "not JSON"},
        {"{\"schema\":", "not JSON"},
        {"\xff\xfe", "not JSON"},
        {"{\"schema\":\"a.b\"} trailing", "not JSON"},
        {"[]", "must be a JSON object"},
        {R"({"schema":"a.b","bogus":1})", "unknown key"},
        {R"({"schema":"toolongclass.b"})", "schema: "},
        {R"({"schema":"a.b","type":"xpl-info"})", "type: "},
        {R"({"schema":"a.b","source":"a+b.c"})", "source: "},
        {R"({"schema":"a.b","target":"#"})", "target: "},
        {R"({"schema":"a.b","body":[{"name":"n","value":"line\nbreak"}]})", "body item 1 value: "},
        {R"({"schema":"a.b","body":[{"name":"","value":"v"}]})", "body item 1 name: "},
        {R"({"schema":"a.b","body":[{"name":"n","value":null}]})", "body item 1: "},
        {R"({"schema":"a.b","body":[{"name":"n","value":{}}]})", "body item 1: "},
        {R"({"schema":"a.b","body":[{"name":"n","value":["x"]}]})", "body item 1: "},
        {R"({"schema":"a.b","body":[{"name":"n","value":1e400}]})", "not JSON"},
        {R"({"schema":"hbeat.app","body":[{"name":"interval","value":"-1"},{"name":"port","value":"5514"}]})",
         "body item 1 value: "},
        {R"({"schema":"config.app","body":[{"name":"port","value":"5514"},{"name":"interval","value":"70000"}]})",
         "body item 2 value: "},
    };
    for (const auto& bad : cases) {
        std::string fault;
        // A refusal returns null, so there is nothing to release.
        EXPECT_EQ(sentMessage(bad.payload, "kelbrin-mqtt.here", fault), nullptr) << bad.payload;
        EXPECT_TRUE(fault.starts_with(bad.fault)) << bad.payload << ": " << fault;
    }
}

}  // namespace
