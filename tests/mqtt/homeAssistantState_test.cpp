/*
 * Checks two steps between a device's value and a Home Assistant state: statesOf, which gives the
 * state or states for a kind of entity, and fitForHomeAssistant, which repairs and shortens a text
 * in place. Both tests run a table of cases and print the value that failed.
 */
#include <gtest/gtest.h>

#include "tools/mqtt/homeAssistant/homeAssistantState.h"

namespace {

TEST(HomeAssistantState, AnInputOrOutputIsLowerCasedAndAPulseTurnsOnAndBackOff) {
    const EntityKind input = entityKindOf("input", ""), output = entityKindOf("output", ""), text = entityKindOf("generic", "");
    const struct {
        const EntityKind& kind;
        const char* value;
        std::vector<std::string> states;
    } cases[] = {
        {input, "HIGH", {"high"}},    {input, "low", {"low"}},      {input, "Pulse", {"high", "low"}},
        {output, "LOW", {"low"}},     {output, "pulse", {"high", "low"}},
        {text, "HIGH", {"HIGH"}},     {text, "pulse", {"pulse"}},
    };
    for (const auto& test : cases) EXPECT_EQ(statesOf(test.kind, test.value), test.states) << test.kind.component << " " << test.value;
}

TEST(HomeAssistantState, AValueIsMadeUtf8AndCutAtTheLongestState) {
    const std::string fffd = "\xef\xbf\xbd";
    const std::string e = "\xc3\xa9";  // one character, two bytes
    // The limit counts characters, not bytes: 300 times é is cut to 255 times é, still 510 bytes.
    // An ill-formed sequence gives one U+FFFD for each byte, so e2 82 gives two. "a\xff" "b" is
    // split because \x would take the b as a further hex digit.
    const struct {
        std::string value;
        std::string fitted;
    } cases[] = {
        {"21.5", "21.5"},
        {"K" + e + "che", "K" + e + "che"},
        {"\xf0\x9f\x8c\xa1", "\xf0\x9f\x8c\xa1"},
        {std::string(255, 'x'), std::string(255, 'x')},
        {std::string(256, 'x'), std::string(255, 'x')},
        {[&] { std::string many; for (int at = 0; at < 300; ++at) many += e; return many; }(),
         [&] { std::string many; for (int at = 0; at < 255; ++at) many += e; return many; }()},
        {"a\xff" "b", "a" + fffd + "b"},
        {"\xc3", fffd},                          // cut short
        {"\xc0\xaf", fffd + fffd},               // overlong
        {"\xed\xa0\x80", fffd + fffd + fffd},    // a surrogate
        {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
        {"\xe2\x82", fffd + fffd},
    };
    for (const auto& test : cases) {
        std::string value = test.value;
        // The result tells whether the text was changed, so a value that already fits must give
        // false.
        EXPECT_EQ(fitForHomeAssistant(value), test.value != test.fitted) << test.value;
        EXPECT_EQ(value, test.fitted) << test.value;
    }
}

}  // namespace
