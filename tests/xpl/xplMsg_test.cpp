/*
 * Drives xplMsg and xplMsgItem through their public calls: a message comes from create or parse,
 * is changed by setters and addValue, and is read back by getters or getText. Setters answer
 * whether they took the value, so the tables pair an input with that answer and the text stored
 * afterwards. Accepted header texts are stored in lower case, while item values keep their
 * letters. The message owns the text that getText points to, and a change makes the next getText
 * build a new one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "xpl/xplMsg.h"

namespace {

using xpl::xplMsg;
using xpl::xplMsgItem;

// Gives the message up when the test ends, whichever way it ends.
struct Held {
    explicit Held(xplMsg* held) : message(held) {}
    ~Held() {
        // The pointer can be null: the test on parse asserts it only after Held took it, and a
        // failed ASSERT leaves through this destructor.
        if (message != nullptr) message->release();
    }
    // Two holders of one message would release it twice. emptyMessage can still return a Held,
    // because C++17 builds the returned value in place.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    xplMsg* operator->() const { return message; }
    xplMsg* message;
};

Held emptyMessage() {
    return Held(xplMsg::create("", "", "", "", ""));
}

// Copies by length, not up to the first zero, so a terminating zero that getText counts stays in
// the result and can be checked.
std::string text(xplMsg* message) {
    const char* held = nullptr;
    const std::int32_t length = message->getText(&held);
    return std::string(held, static_cast<std::size_t>(length));
}

TEST(XplMsg, StartsWithHopOneEmptyTextsAndNoItems) {
    Held message = emptyMessage();
    EXPECT_EQ(message->getHop(), 1u);
    EXPECT_EQ(message->getMsgType(), "");
    EXPECT_EQ(message->getSource(), "");
    EXPECT_EQ(message->getTarget(), "");
    EXPECT_EQ(message->getSchemaClass(), "");
    EXPECT_EQ(message->getSchemaType(), "");
    EXPECT_EQ(message->getItemCount(), 0u);
    EXPECT_EQ(message->findItem("anything"), nullptr);
}

TEST(XplMsg, CreateStoresThePartsItsSettersTakeAndLeavesTheOthersEmpty) {
    Held accepted(xplMsg::create("XPL-Cmnd", "Zorbo-Gauge.Attic", "ACME-lamp.Hall", "Control", "BASIC"));
    EXPECT_EQ(accepted->getMsgType(), "xpl-cmnd");
    EXPECT_EQ(accepted->getSource(), "zorbo-gauge.attic");
    EXPECT_EQ(accepted->getTarget(), "acme-lamp.hall");
    EXPECT_EQ(accepted->getSchemaClass(), "control");
    EXPECT_EQ(accepted->getSchemaType(), "basic");
    EXPECT_EQ(accepted->getHop(), 1u);

    // Each part breaks its own setter's rule: an unknown type, the star that only a target may
    // have, an address without hyphen and dot, twelve characters where eight fit, and an empty
    // text. create still gives a message, with those fields empty.
    Held refused(xplMsg::create("xpl-data", "*", "nohyphen", "toolongclass", ""));
    EXPECT_EQ(refused->getMsgType(), "");
    EXPECT_EQ(refused->getSource(), "");
    EXPECT_EQ(refused->getTarget(), "");
    EXPECT_EQ(refused->getSchemaClass(), "");
    EXPECT_EQ(refused->getSchemaType(), "");
}

TEST(XplMsg, SetHopTakesZeroToNine) {
    struct Case {
        std::uint32_t hop;
        bool taken;
    };
    const Case cases[] = {{0, true}, {9, true}, {5, true}, {10, false}, {static_cast<std::uint32_t>(-1), false}};
    for (const Case& c : cases) {
        Held message = emptyMessage();
        // 3 is neither the starting hop of 1 nor a value of the table, so a refused call that
        // reset or stored something would show.
        message->setHop(3);
        EXPECT_EQ(message->setHop(c.hop), c.taken) << c.hop;
        EXPECT_EQ(message->getHop(), c.taken ? c.hop : 3u) << c.hop;
    }
}

TEST(XplMsg, SetMsgTypeTakesTheThreeTypesInAnyCase) {
    struct Case {
        std::string type;
        bool taken;
        std::string stored;
    };
    const Case cases[] = {
        {"XPL-CMND", true, "xpl-cmnd"}, {"xpl-stat", true, "xpl-stat"}, {"Xpl-Trig", true, "xpl-trig"},
        {"xpl-data", false, ""},        {"", false, ""},                {" xpl-cmnd", false, ""},
        {"xpl-cmnd2", false, ""},
    };
    for (const Case& c : cases) {
        Held message = emptyMessage();
        EXPECT_EQ(message->setMsgType(c.type), c.taken) << c.type;
        EXPECT_EQ(message->getMsgType(), c.stored) << c.type;
    }
}

struct AddressCase {
    std::string address;
    bool taken;
    std::string stored;
};

// Vendor and device take one to eight characters and the instance one to sixteen: abcdefgh passes
// and abcdefghi does not, sixteen digits pass and seventeen do not. A hyphen and a dot must be
// there, and a second one of either is accepted. Blanks around letters are kept, but a device that
// is a single blank is refused.
const AddressCase addressCases[] = {
    {"Zorbo-Gauge.Attic", true, "zorbo-gauge.attic"},
    {"abcdefgh-d.i", true, "abcdefgh-d.i"},
    {"abcdefghi-d.i", false, ""},
    {"v-abcdefgh.i", true, "v-abcdefgh.i"},
    {"v-abcdefghi.i", false, ""},
    {"v-.i", false, ""},
    {"-d.i", false, ""},
    {"v-d.", false, ""},
    {"v-d.1234567890123456", true, "v-d.1234567890123456"},
    {"v-d.12345678901234567", false, ""},
    {"vendor.device", false, ""},
    {"vendor-device", false, ""},
    {"ab-cd-ef.gh", true, "ab-cd-ef.gh"},
    {"ab-cd.ef.gh", true, "ab-cd.ef.gh"},
    {" Ab - Cd . Ef ", true, " ab - cd . ef "},
    {"v- .i", false, ""},
    {"", false, ""},
};

TEST(XplMsg, SetSourceTakesOnlyVendorDeviceInstanceAddresses) {
    for (const AddressCase& c : addressCases) {
        Held message = emptyMessage();
        EXPECT_EQ(message->setSource(c.address), c.taken) << c.address;
        EXPECT_EQ(message->getSource(), c.stored) << c.address;
    }
    Held message = emptyMessage();
    EXPECT_FALSE(message->setSource("*"));
    EXPECT_EQ(message->getSource(), "");
}

TEST(XplMsg, SetTargetTakesTheSameAddressesAndTheStar) {
    for (const AddressCase& c : addressCases) {
        Held message = emptyMessage();
        EXPECT_EQ(message->setTarget(c.address), c.taken) << c.address;
        EXPECT_EQ(message->getTarget(), c.stored) << c.address;
    }
    Held message = emptyMessage();
    EXPECT_TRUE(message->setTarget("*"));
    EXPECT_EQ(message->getTarget(), "*");
}

// Starts from filled fields, since on an empty message a refusal that cleared the field would look
// like one that left it alone.
TEST(XplMsg, RefusedValuesLeaveTheFieldsAsTheyWere) {
    Held message(xplMsg::create("xpl-trig", "acme-lamp.hall", "acme-dimmer.attic", "hbeat", "app"));
    EXPECT_FALSE(message->setMsgType("xpl-info"));
    EXPECT_FALSE(message->setSource("acme-lamp"));
    EXPECT_FALSE(message->setTarget("acme-.x"));
    EXPECT_FALSE(message->setSchemaClass(""));
    EXPECT_FALSE(message->setSchemaType("abcdefghi"));
    EXPECT_EQ(message->getMsgType(), "xpl-trig");
    EXPECT_EQ(message->getSource(), "acme-lamp.hall");
    EXPECT_EQ(message->getTarget(), "acme-dimmer.attic");
    EXPECT_EQ(message->getSchemaClass(), "hbeat");
    EXPECT_EQ(message->getSchemaType(), "app");
}

TEST(XplMsg, SchemaPartsHoldOneToEightCharacters) {
    struct Case {
        std::string part;
        bool taken;
        std::string stored;
    };
    const Case cases[] = {
        {"h", true, "h"}, {"ABCDEFGH", true, "abcdefgh"}, {"abcdefghi", false, ""}, {"", false, ""},
        {"a b", true, "a b"},
    };
    for (const Case& c : cases) {
        Held message = emptyMessage();
        EXPECT_EQ(message->setSchemaClass(c.part), c.taken) << c.part;
        EXPECT_EQ(message->setSchemaType(c.part), c.taken) << c.part;
        EXPECT_EQ(message->getSchemaClass(), c.stored) << c.part;
        EXPECT_EQ(message->getSchemaType(), c.stored) << c.part;
    }
}

// Items keep the order in which their names first came: Port makes item 0, interval item 1, and
// the later port adds its value to item 0 instead of making a third.
TEST(XplMsg, ValuesOfOneNameInAnyCaseGoToOneItem) {
    Held message = emptyMessage();
    message->addValue("Port", "1", ',');
    message->addValue("interval", "5", ',');
    message->addValue("port", "2", ',');
    ASSERT_EQ(message->getItemCount(), 2u);
    EXPECT_EQ(message->getItem(0).getName(), "port");
    EXPECT_EQ(message->getItem(1).getName(), "interval");
    EXPECT_EQ(message->findItem("PORT"), &message->getItem(0));
    EXPECT_EQ(message->getValue("PORT", 0), "1");
    EXPECT_EQ(message->getValue("PORT", 1), "2");
    EXPECT_EQ(message->getValue("PORT", 2), "");
    EXPECT_EQ(message->getValue("missing", 0), "");
    EXPECT_EQ(message->getItem(0).getValueCount(), 2u);
}

TEST(XplMsg, ValuesAreStoredAsGiven) {
    Held message = emptyMessage();
    message->addValue("Name", " Mixed Case, spaced ", ',');
    EXPECT_EQ(message->getValue("name", 0), " Mixed Case, spaced ");
}

struct SplitCase {
    const char* what;
    std::string value;
    char separator;
    bool complete;
    std::vector<std::string> values;
};

std::string run(char character, std::size_t count) {
    return std::string(count, character);
}

// A value of up to 128 characters stays whole, separators included. A longer one is cut at the
// last separator among its first 129 characters, which is dropped, and the rest is handled the
// same way. So a separator at index 128 still serves and leaves a piece of 128, while one at index
// 129 is out of reach.
std::vector<SplitCase> splitCases() {
    // In the value joined from all four, the commas are at 100, 128 and 229. The cut at 128 leaves
    // the a's and b's as one piece of 128 characters; the remaining 161 are then cut at their
    // index 100 into c100 and d60.
    const std::string a100 = run('a', 100), b27 = run('b', 27), c100 = run('c', 100), d60 = run('d', 60);
    return {
        {"128 characters whole", run('x', 128), ',', true, {run('x', 128)}},
        {"short", "1,2,3", ',', true, {"1,2,3"}},
        {"empty", "", ',', true, {""}},
        {"129 ending in the separator", run('x', 128) + ",", ',', true, {run('x', 128), ""}},
        {"129 without separator", run('x', 129), ',', false, {}},
        {"separator just past the limit", run('x', 129) + ",y", ',', false, {}},
        {"separator at the first character", "," + run('x', 128), ',', true, {"", run('x', 128)}},
        {"cut at the last separator in reach", a100 + "," + b27 + "," + c100 + "," + d60, ',', true,
         {a100 + "," + b27, c100, d60}},
        {"pieces are not trimmed", run('a', 120) + ", " + run('b', 100), ',', true, {run('a', 120), " " + run('b', 100)}},
        {"earlier pieces stay when the rest cannot be cut", a100 + "," + run('z', 200), ',', false, {a100}},
        {"other separator", run('a', 100) + " " + run('b', 100), ' ', true, {run('a', 100), run('b', 100)}},
    };
}

TEST(XplMsgItem, AddValueSplitsLongValuesAtTheSeparator) {
    for (const SplitCase& c : splitCases()) {
        xplMsgItem item("Item");
        EXPECT_EQ(item.addValue(c.value, c.separator), c.complete) << c.what;
        EXPECT_EQ(item.getValues(), c.values) << c.what;
        EXPECT_EQ(item.getName(), "item");
        for (const std::string& value : item.getValues()) EXPECT_LE(value.size(), xplMsgItem::maxValueLength);
    }
}

// A run of 129 without a comma stores nothing, yet the item itself is made and stays. The next
// value for that name then becomes its value 0.
TEST(XplMsg, AddValueKeepsAnItemWhoseValueCouldNotBeStored) {
    Held message = emptyMessage();
    message->addValue("blob", run('x', 129), ',');
    const xplMsgItem* item = message->findItem("blob");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->getValueCount(), 0u);
    EXPECT_EQ(message->getValue("blob", 0), "");
    message->addValue("blob", "later", ',');
    EXPECT_EQ(message->getValue("blob", 0), "later");
}

// A text that parse keeps as received: its length counts no zero, and its lines end in CR LF.
constexpr char receivedText[] = "xpl-cmnd\r\n{\r\nhop=1\r\nsource=a-b.c\r\ntarget=*\r\n}\r\nx.y\r\n{\r\nk=v\r\n}";

// Each change gets a newly parsed message, so one entry cannot hide another's failure. The refused
// setters listed here discard the text too, though they change no field.
TEST(XplMsg, EveryChangeDiscardsTheHeldText) {
    const std::vector<std::pair<const char*, std::function<void(xplMsg*)>>> changes = {
        {"setHop", [](xplMsg* m) { m->setHop(2); }},
        {"refused setHop", [](xplMsg* m) { m->setHop(10); }},
        {"setMsgType", [](xplMsg* m) { m->setMsgType("xpl-trig"); }},
        {"refused setMsgType", [](xplMsg* m) { m->setMsgType("bad"); }},
        {"setSource", [](xplMsg* m) { m->setSource("d-e.f"); }},
        {"refused setSource", [](xplMsg* m) { m->setSource("*"); }},
        {"setTarget", [](xplMsg* m) { m->setTarget("d-e.f"); }},
        {"setSchemaClass", [](xplMsg* m) { m->setSchemaClass("z"); }},
        {"setSchemaType", [](xplMsg* m) { m->setSchemaType("z"); }},
        {"addValue", [](xplMsg* m) { m->addValue("k", "w", ','); }},
        {"discardText", [](xplMsg* m) { m->discardText(); }},
    };
    for (const auto& [what, change] : changes) {
        Held message(xplMsg::parse(receivedText));
        ASSERT_NE(message.message, nullptr);
        // Shows that the received text is held before the change; without this, the checks below
        // could pass on a message that had built its text from the start.
        ASSERT_EQ(text(message.message), receivedText) << what;
        change(message.message);
        const std::string rebuilt = text(message.message);
        ASSERT_FALSE(rebuilt.empty()) << what;
        // Only a built text counts its terminating zero, and only the writer puts hop first.
        EXPECT_EQ(rebuilt.back(), '\0') << what;
        // strlen stops at the first zero, so this holds only when the last character is the one
        // zero in the text.
        EXPECT_EQ(rebuilt.size(), std::strlen(rebuilt.c_str()) + 1) << what;
        EXPECT_NE(rebuilt.find("\n{\nhop="), std::string::npos) << what;
    }
}

TEST(XplMsg, AnUnchangedMessageKeepsItsBuiltText) {
    Held message(xplMsg::create("xpl-stat", "a-b.c", "*", "x", "y"));
    const char* first = nullptr;
    const char* second = nullptr;
    const std::int32_t length = message->getText(&first);
    EXPECT_EQ(message->getText(&second), length);
    EXPECT_EQ(first, second);
    // The text is copied before setHop, since that call discards the buffer and first must not be
    // read afterwards. The hop is 1 already, so the rebuilt text must be equal.
    const std::string before(first, static_cast<std::size_t>(length));
    message->setHop(1);
    EXPECT_EQ(text(message.message), before);
}

TEST(XplMsg, ReleaseFreesTheMessageItsItemsAndItsText) {
    // The sanitizer build reports anything that is left behind.
    xplMsg* message = xplMsg::create("xpl-stat", "a-b.c", "*", "x", "y");
    // With v as both content and separator, 300 characters are cut twice at index 128: 128 are
    // stored, one is dropped, and 171 remain, which give another 128 and a rest of 42. Each of the
    // 20 items thus holds three values to free.
    for (int item = 0; item < 20; ++item) message->addValue("item" + std::to_string(item), run('v', 300), 'v');
    const char* built = nullptr;
    EXPECT_GT(message->getText(&built), 0);
    message->release();
}

}  // namespace
