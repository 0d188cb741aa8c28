/*
 * Checks the rules for the fields of an xPL message, one test for each kind of field. A fault
 * function returns a null pointer for a text that keeps its rule and a fault for one that breaks
 * it; only that difference is tested, not the wording. Where a rule limits a length, the lists
 * hold a text at the limit and one a character longer. The last test differs: toInstance refuses
 * nothing and turns whatever it gets into an instance.
 */
#include <gtest/gtest.h>

#include <string>

#include "xpl/fieldRules.h"

namespace {

using namespace xpl;

TEST(FieldRules, MessageTypesAreTheThree) {
    for (const char* type : {"xpl-cmnd", "xpl-stat", "xpl-trig"}) EXPECT_EQ(msgTypeFault(type), nullptr) << type;
    // The comparison is exact: upper case or a trailing space is already a fault, so a caller has
    // to lower the case first.
    for (const char* type : {"", "xpl-", "xpl-cmd", "XPL-CMND", "xpl-cmnd "}) EXPECT_NE(msgTypeFault(type), nullptr) << type;
}

TEST(FieldRules, AddressesHaveThreePartsOfTheirLengthsAndCharacters) {
    // The third address fills all the parts: 8, 8 and 16 characters. Further hyphens after the
    // first do no harm.
    for (const char* address : {"acme-lamp.den", "a-b.c", "abcdefgh-abcdefgh.abcdefghijklmnop", "acme-my-dev.x-1",
                                "v1-d2.3"}) {
        EXPECT_EQ(sourceFault(address), nullptr) << address;
        EXPECT_EQ(targetFault(address), nullptr) << address;
    }
    for (const char* address : {"", "*", "acme", "acme-lamp", "acme-lamp.", "-lamp.den", "acme-.den",
                                "abcdefghi-lamp.den", "acme-abcdefghi.den", "acme-lamp.abcdefghijklmnopq",
                                "Acme-lamp.den", "acme-la_p.den", "acme-lamp.d.n", "acme-lamp.d n", "acme-lamp.d\x1b",
                                "acme-lamp.d\xc3\xa9"}) {
        EXPECT_NE(sourceFault(address), nullptr) << address;
    }
    // The star is a target only; sourceFault refuses it in the list above.
    EXPECT_EQ(targetFault("*"), nullptr);
    EXPECT_NE(targetFault("**"), nullptr);
}

TEST(FieldRules, SchemasAreClassDotType) {
    for (const char* schema : {"x10.basic", "a.b", "abcdefgh.abcdefgh", "hbeat.app", "sensor-1.x"}) {
        EXPECT_EQ(schemaFault(schema), nullptr) << schema;
    }
    for (const char* schema : {"", "x10", "x10.", ".basic", "abcdefghi.basic", "x10.abcdefghi", "x10.ba.sic",
                               "X10.basic", "x10.bas c"}) {
        EXPECT_NE(schemaFault(schema), nullptr) << schema;
    }
}

TEST(FieldRules, ItemNamesAreLettersDigitsAndHyphensUpToSixteen) {
    // Upper case is allowed here, unlike in addresses and schemas.
    for (const char* name : {"device", "Command", "remote-ip", "abcdefghijklmnop", "1"}) {
        EXPECT_EQ(itemNameFault(name), nullptr) << name;
    }
    for (const char* name : {"", "abcdefghijklmnopq", "na me", "na.me", "n=", "n\n", "caf\xc3\xa9"}) {
        EXPECT_NE(itemNameFault(name), nullptr) << name;
    }
}

TEST(FieldRules, ValuesAreShortWithoutControlsOrOuterSpaces) {
    // A value may hold "=", commas and bytes beyond ASCII, which a name may not.
    for (const std::string& value : {std::string(), std::string("on"), std::string(128, 'v'), std::string("a b=c,d"),
                                    std::string("caf\xc3\xa9")}) {
        EXPECT_EQ(valueFault(value), nullptr) << value;
    }
    // The last text needs its length of 3: without it the string would end at the zero byte and be
    // a plain "a", which is no fault.
    for (const std::string& value : {std::string(129, 'v'), std::string("a\nb"), std::string("a\rb"),
                                    std::string("\tx"), std::string("\x1b[2J"), std::string("x\x7f"),
                                    std::string(" x"), std::string("x "), std::string("a\0b", 3)}) {
        EXPECT_NE(valueFault(value), nullptr) << value;
    }
}

TEST(FieldRules, AHeartbeatsIntervalIsWholeMinutesTheHubCanHold) {
    // The interval rule depends on the schema's class and the item's name, the name in any case.
    // hbeat.end falls under it, hbeatx.app does not, as the class must match whole. Other items
    // still obey the general value rule, so " 5" is refused for level.
    const struct {
        const char* schema;
        const char* name;
        const char* value;
        bool kept;
    } cases[] = {
        {"hbeat.app", "interval", "0", true},
        {"hbeat.app", "interval", "5", true},
        {"hbeat.app", "interval", "65535", true},
        {"config.app", "interval", "10", true},
        {"hbeat.end", "Interval", "5", true},
        {"hbeat.app", "interval", "-1", false},
        {"hbeat.app", "interval", "65536", false},
        {"hbeat.app", "interval", "4294967295", false},
        {"hbeat.app", "interval", "+5", false},
        {"hbeat.app", "interval", "5m", false},
        {"hbeat.app", "interval", "", false},
        {"config.app", "INTERVAL", "-5", false},
        {"hbeat.app", "interval", "5\n", false},
        {"hbeat.app", "port", "-1", true},
        {"x10.basic", "interval", "-1", true},
        {"hbeatx.app", "interval", "-1", true},
        {"x10.basic", "level", " 5", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bodyValueFault(c.schema, c.name, c.value) == nullptr, c.kept)
            << c.schema << " " << c.name << "=" << c.value;
    }
}

TEST(FieldRules, AnInstanceIsMadeOfAnyText) {
    EXPECT_EQ(toInstance("MyHost"), "myhost");
    // Unfit characters are dropped before the cut to 16; cutting first would leave only
    // "buildserverexa".
    EXPECT_EQ(toInstance("build_server.example.org"), "buildserverexamp");
    EXPECT_EQ(toInstance("web-01"), "web-01");
    EXPECT_EQ(toInstance(""), "default");
    EXPECT_EQ(toInstance("__"), "default");
}

}  // namespace
