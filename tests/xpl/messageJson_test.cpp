// The JSON form of a message, both ways: what kelbrin-watch shows and kelbrin-mqtt publishes is
// what kelbrin-mqtt takes back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "xpl/compose.h"
#include "xpl/messageJson.h"

namespace {

// The string is built from pointer and length, so a zero byte in the text is kept, and the copy
// stays usable after the message is released.
std::string textOf(xpl::xplMsg& message) {
    const char* text = nullptr;
    const std::int32_t length = message.getText(&text);
    return std::string(text, static_cast<std::size_t>(length));
}

TEST(MessageJson, AMessageGoesToJsonAndBackToTheSameTextItemsInOrderAndRepeated) {
    // The hop is 3 so that the JSON can be seen to carry it, while the composed message goes back
    // to 1. The body has a repeated name, a value with a comma and "=", and an empty value.
    const std::string text = "xpl-trig\n{\nhop=3\nsource=acme-lamp.den\ntarget=acme-hub.x\n}\nx10.basic\n{\n"
                             "device=a1\ndevice=a2\ncommand=on\nlabel=x, y=z\nempty=\n}\n";
    xpl::xplMsg* read = xpl::xplMsg::parse(text.c_str());
    ASSERT_NE(read, nullptr);
    // ordered_json keeps the keys as they were inserted; plain json would sort them and put body
    // first. Of the two devices, values holds only the last, a2, while body keeps both.
    const nlohmann::ordered_json json = xpl::messageToJson(*read);
    // The JSON owns copies of its strings, so the message can go before the JSON is read.
    read->release();
    // The keys in the message's order.
    EXPECT_EQ(json.dump(), R"({"type":"xpl-trig","hop":3,"source":"acme-lamp.den","target":"acme-hub.x",)"
                           R"("schema":"x10.basic","body":[{"name":"device","value":"a1"},{"name":"device","value":"a2"},)"
                           R"({"name":"command","value":"on"},{"name":"label","value":"x, y=z"},{"name":"empty","value":""}],)"
                           R"("values":{"device":"a2","command":"on","label":"x, y=z","empty":""}})");

    xpl::MessageParts parts;
    std::string fault;
    ASSERT_TRUE(xpl::partsFromJson(json, parts, fault)) << fault;
    // The parts already name a source, so the one passed here must not appear in the built text.
    xpl::xplMsg* built = xpl::composeMessage(parts, "unused-source.x", fault);
    ASSERT_NE(built, nullptr) << fault;
    // A composed message starts at hop 1 and its built text ends with a zero byte.
    EXPECT_EQ(textOf(*built), std::string("xpl-trig\n{\nhop=1\n") + text.substr(text.find("source=")) + '\0');
    built->release();
}

TEST(MessageJson, LeftOutTypeSourceAndTargetTakeTheirDefaults) {
    xpl::MessageParts parts;
    std::string fault;
    // Only the schema is required. A missing source stays an empty string, while a missing target
    // becomes "*", everyone.
    ASSERT_TRUE(xpl::partsFromJson(nlohmann::json::parse(R"({"schema":"a.b"})"), parts, fault)) << fault;
    EXPECT_EQ(parts.type, "xpl-cmnd");
    EXPECT_EQ(parts.source, "");
    EXPECT_EQ(parts.target, "*");
    EXPECT_EQ(parts.schema, "a.b");
    EXPECT_TRUE(parts.body.empty());
}

// What MQTT software sends: numbers and truth values stand in the message as JSON writes them.
TEST(MessageJson, ABodyValueMayBeANumberOrTrueOrFalse) {
    // The text comes from the parsed number, not from the sender's spelling: 1e3 is read as
    // floating point and written as 1000.0. The last number is the largest unsigned 64-bit
    // integer, whose digits would not survive a trip through a double. A string loses its quotes.
    const struct {
        const char* value;
        const char* text;
    } cases[] = {
        {"21", "21"},   {"21.5", "21.5"},   {"-3", "-3"},       {"0", "0"},        {"1e3", "1000.0"},
        {"0.1", "0.1"}, {"true", "true"},   {"false", "false"}, {"\"21\"", "21"}, {"18446744073709551615", "18446744073709551615"},
    };
    for (const auto& each : cases) {
        // The value goes in without added quotes, so that the JSON parser decides its kind.
        const std::string json = std::string(R"({"schema":"a.b","body":[{"name":"n","value":)") + each.value + "}]}";
        xpl::MessageParts parts;
        std::string fault;
        ASSERT_TRUE(xpl::partsFromJson(nlohmann::json::parse(json), parts, fault)) << json << ": " << fault;
        // Stops the test here if the body is empty, since the next line reads its first item.
        ASSERT_EQ(parts.body.size(), 1u);
        EXPECT_EQ(parts.body[0].second, each.text) << json;
    }
}

// values repeats the body for templates: taken back beside it, and not used.
TEST(MessageJson, ValuesBesideTheBodyIsTakenAndTheBodyGivesTheItems) {
    xpl::MessageParts parts;
    std::string fault;
    ASSERT_TRUE(xpl::partsFromJson(nlohmann::json::parse(R"({"schema":"a.b","body":[{"name":"n","value":"1"}],
        "values":{"n":"2","m":"3"}})"),
                                   parts, fault))
        << fault;
    // n stays 1 although values says 2, and m, found only in values, adds no item. The extra
    // parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(parts.body, (std::vector<std::pair<std::string, std::string>>{{"n", "1"}}));
}

TEST(MessageJson, WhatIsNoObjectOfTheFormIsRefusedWithTheFaultNamed) {
    // Items are counted from 1, so a good first item and a bad second give "body item 2". An
    // unknown key is quoted with its control characters escaped, which keeps the fault on one
    // line. A name must be a string even though a value may be a number.
    const struct {
        const char* json;
        const char* fault;
    } cases[] = {
        {R"([1,2])", "must be a JSON object"},
        {R"("text")", "must be a JSON object"},
        {R"({"type":"xpl-cmnd"})", "schema: is required"},
        {R"({"schema":"a.b","colour":"red"})", "unknown key \"colour\""},
        {R"({"schema":"a.b","line\nbreak\u001b":1})", "unknown key \"line\\nbreak\\u001b\""},
        {R"({"schema":5})", "schema: must be a string"},
        {R"({"schema":"a.b","source":null})", "source: must be a string"},
        {R"({"schema":"a.b","hop":"2"})", "hop: must be a whole number"},
        {R"({"schema":"a.b","body":{"n":"v"}})", "body: must be an array"},
        {R"({"schema":"a.b","body":[{"name":"n"}]})", "body item 1: "},
        {R"({"schema":"a.b","body":[{"name":"n","value":"v"},["n","v"]]})", "body item 2: "},
        {R"({"schema":"a.b","body":[{"name":"n","value":null}]})", "body item 1: "},
        {R"({"schema":"a.b","body":[{"name":"n","value":{"a":1}}]})", "body item 1: "},
        {R"({"schema":"a.b","body":[{"name":"n","value":[1]}]})", "body item 1: "},
        {R"({"schema":"a.b","body":[{"name":"n","value":[]}]})", "body item 1: must be {\"name\": string, \"value\": string, number or true/false}"},
        {R"({"schema":"a.b","body":[{"name":1,"value":1}]})", "body item 1: "},
        {R"({"schema":"a.b","values":{"n":"v"}})", "values: is taken only beside body"},
        {R"({"schema":"a.b","body":[],"values":[]})", "values: is taken only beside body"},
        {R"({"schema":"a.b","body":[{"name":"n","value":"v","extra":1}]})", "body item 1: "},
    };
    for (const auto& bad : cases) {
        xpl::MessageParts parts;
        std::string fault;
        // Each row is valid JSON, as parse would throw otherwise; the refusal thus comes from
        // partsFromJson.
        EXPECT_FALSE(xpl::partsFromJson(nlohmann::json::parse(bad.json), parts, fault)) << bad.json;
        // Only the start is compared, so a row with just "body item 1: " checks which item is
        // blamed, not why.
        EXPECT_TRUE(fault.starts_with(bad.fault)) << bad.json << ": " << fault;
    }
}

}  // namespace
