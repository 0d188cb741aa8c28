/*
 * Checks both directions of the xPL message text: the text a message builds from its fields, and
 * the fields a message gets from received text. Builders and parsed strings pass through the same
 * helpers, which compare getters with a Fields record and fetch the text through getText. The
 * built length counts the closing zero, while the length of a parsed message does not, so expected
 * sizes differ by origin. Parsing failure shows as a null message, so the tests assert on the
 * pointer before they use it. The last test drives readNameValue directly, and its positions
 * explain where a parsed message's text ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "xpl/xplMsg.h"
#include "xpl/xplMsgText.h"

namespace {

using xpl::xplMsg;

using Items = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Expected state of a message after parsing. Names, addresses and schema parts are written in
// lower case here because the getters are expected to return them that way, whatever case was
// received; item values keep their case.
struct Fields {
    std::string msgType;
    std::uint32_t hop;
    std::string source;
    std::string target;
    std::string schemaClass;
    std::string schemaType;
    Items items;
};

// Copies names and values in index order, so a comparison also fails when items are merged,
// dropped or reordered. An item with no values gives an empty inner vector, which differs from an
// item holding one empty string.
Items itemsOf(const xplMsg& message) {
    Items items;
    for (std::size_t index = 0; index < message.getItemCount(); ++index) {
        items.emplace_back(message.getItem(index).getName(), message.getItem(index).getValues());
    }
    return items;
}

// Uses EXPECT rather than ASSERT so that one bad field does not hide the others. The label
// identifies the failing table row, since the callers run this in loops.
void expectFields(const xplMsg& message, const Fields& wanted, const std::string& what) {
    EXPECT_EQ(message.getMsgType(), wanted.msgType) << what;
    EXPECT_EQ(message.getHop(), wanted.hop) << what;
    EXPECT_EQ(message.getSource(), wanted.source) << what;
    EXPECT_EQ(message.getTarget(), wanted.target) << what;
    EXPECT_EQ(message.getSchemaClass(), wanted.schemaClass) << what;
    EXPECT_EQ(message.getSchemaType(), wanted.schemaType) << what;
    EXPECT_EQ(itemsOf(message), wanted.items) << what;
}

// Builds the string from the returned length, not from the first zero. For a built message the
// result therefore includes the zero byte: the heartbeat gives 125 characters, of which 124 are
// visible text.
std::string heldText(xplMsg& message) {
    const char* text = nullptr;
    const std::int32_t length = message.getText(&text);
    return std::string(text, static_cast<std::size_t>(length));
}

// Messages are given back through release() instead of delete. unique_ptr skips the deleter for a
// null pointer, so a failed parse needs no special handling.
struct Release {
    void operator()(xplMsg* message) const { message->release(); }
};
using Message = std::unique_ptr<xplMsg, Release>;

// Passes a plain C string, so a zero inside the text ends what the parser can see, even when the
// std::string goes on behind it.
Message parse(const std::string& text) {
    return Message(xplMsg::parse(text.c_str()));
}

// Puts the line end behind every line, the last one included. The 13 heartbeat lines thus give 124
// bytes with a line feed and 137 with carriage return and line feed.
std::string joinLines(const std::vector<std::string>& lines, const std::string& lineEnd) {
    std::string text;
    for (const std::string& line : lines) text += line + lineEnd;
    return text;
}

const std::vector<std::string> heartbeatLines = {
    "xpl-stat", "{",         "hop=1", "source=zorbo-gauge.attic", "target=*", "}", "hbeat.app", "{",
    "interval=5", "port=50000", "remote-ip=192.168.0.10", "version=1.0", "}",
};

// The fields that heartbeatLines stand for. Tests for building and for reading share both
// constants, so the two must be changed together.
const Fields heartbeatFields = {"xpl-stat", 1, "zorbo-gauge.attic", "*", "hbeat", "app",
                                {{"interval", {"5"}}, {"port", {"50000"}}, {"remote-ip", {"192.168.0.10"}},
                                 {"version", {"1.0"}}}};

// Leaves the hop count alone and relies on a new message starting at 1, which the expected text
// shows as "hop=1". The order of the addValue calls sets the order of the body lines.
Message buildHeartbeat() {
    Message message(xplMsg::create("xpl-stat", "zorbo-gauge.attic", "*", "hbeat", "app"));
    message->addValue("interval", "5", ',');
    message->addValue("port", "50000", ',');
    message->addValue("remote-ip", "192.168.0.10", ',');
    message->addValue("version", "1.0", ',');
    return message;
}

TEST(MessageText, BuiltHeartbeatIsThirteenLinesAndAZero) {
    Message message = buildHeartbeat();
    const std::string expected = joinLines(heartbeatLines, "\n");
    ASSERT_EQ(expected.size(), 124u);
    const char* text = nullptr;
    ASSERT_EQ(message->getText(&text), 125);
    EXPECT_EQ(std::string(text, 124), expected);
    EXPECT_EQ(text[124], '\0');
}

TEST(MessageText, ReadHeartbeatKeepsTheReceivedBytesUpToTheClosingCarriageReturn) {
    std::vector<std::string> lines = heartbeatLines;
    // Capitals tell received bytes from rebuilt ones: the source field must come back in lower
    // case while the held text still contains "ZORBO".
    lines[3] = "source=ZORBO-gauge.attic";
    const std::string received = joinLines(lines, "\r\n");
    ASSERT_EQ(received.size(), 137u);

    Message message = parse(received);
    ASSERT_NE(message, nullptr);
    expectFields(*message, heartbeatFields, "heartbeat");
    const char* text = nullptr;
    // One less than the 137 received bytes: the closing line ends at its carriage return, and the
    // line feed behind it is not kept. The brace is at 134, the carriage return at 135 and the
    // added zero at 136.
    ASSERT_EQ(message->getText(&text), 136);
    EXPECT_EQ(std::string(text, 136), received.substr(0, 136));
    EXPECT_EQ(std::string(text + 134, 2), "}\r");
    EXPECT_EQ(text[136], '\0');
    EXPECT_NE(std::string(text).find("ZORBO"), std::string::npos);
}

TEST(MessageText, BuiltTextsParseBackToTheSameFields) {
    Message heartbeat = buildHeartbeat();
    Message multi(xplMsg::create("xpl-cmnd", "acme-lamp.hall", "acme-dimmer.attic", "control", "basic"));
    multi->setHop(7);
    // 201 characters with a comma in the middle, which come back as two values of 100 each.
    multi->addValue("list", std::string(100, 'a') + "," + std::string(100, 'b'), ',');
    // 129 characters without a comma to split at. The value is not stored, and the text read back
    // has no item of this name, while "blank" with its empty value does survive.
    multi->addValue("empty", std::string(129, 'x'), ',');
    multi->addValue("blank", "", ',');
    // Joins the existing "list" item because names ignore case. The equals sign in the value
    // survives reading because a line is split at its first one only.
    multi->addValue("LIST", "c=d", ',');
    const Fields multiFields = {"xpl-cmnd", 7, "acme-lamp.hall", "acme-dimmer.attic", "control", "basic",
                                {{"list", {std::string(100, 'a'), std::string(100, 'b'), "c=d"}}, {"blank", {""}}}};

    // Borrowed pointers; heartbeat and multi above own the messages and outlive the loop.
    const std::pair<xplMsg*, const Fields*> built[] = {{heartbeat.get(), &heartbeatFields},
                                                       {multi.get(), &multiFields}};
    for (const auto& [message, fields] : built) {
        const std::string text = heldText(*message);
        // The size worked out beforehand is exact: the zero is the last byte and the only one.
        EXPECT_EQ(std::strlen(text.c_str()) + 1, text.size());
        Message reread = parse(text);
        ASSERT_NE(reread, nullptr) << text;
        expectFields(*reread, *fields, text);
    }
}

// An empty type gives an empty first line. The reader skips blank lines, so the first line it
// finds is "{" and the type is lacking. An unknown but present type is accepted elsewhere and
// reads as empty.
TEST(MessageText, BuiltTextWithoutMessageTypeIsNotReadBack) {
    Message message(xplMsg::create("", "a-b.c", "*", "x", "y"));
    const std::string text = heldText(*message);
    EXPECT_EQ(text.substr(0, 8), "\n{\nhop=1");
    EXPECT_EQ(parse(text), nullptr);
}

// One row of accepted input. The parser gets held and after joined together, and must keep exactly
// the first part.
struct Accepted {
    const char* what;
    std::string held;   // what the message keeps
    std::string after;  // received behind it and never read
    Fields fields;
};

std::vector<Accepted> acceptedTexts() {
    // 141 characters in all, with the only comma at index 50, so the split gives values of 50 and
    // 90.
    const std::string longValue = std::string(50, 'p') + "," + std::string(90, 'q');
    // Closing lines are recognised by the name before the equals sign, so "}=junk" ends the body
    // and "k=w" is never read. In the body, "flag" without an equals sign gets one empty value,
    // "hop" is an ordinary item, and "X" and "x" gather their values in one item. The zero row
    // gives its length of 6 explicitly, because a string made from the bare literal would be
    // empty.
    return {
        {"heartbeat with line feeds", joinLines(heartbeatLines, "\n"), "", heartbeatFields},
        {"blank lines anywhere", "\r\n\n \t\nxpl-cmnd\n\n{\r\n\r\nhop=2\n\n}\n\nx.y\n\n{\n\na=1\n\n}\n", "\n\r\n \n",
         {"xpl-cmnd", 2, "", "", "x", "y", {{"a", {"1"}}}}},
        {"type in capitals, empty header and body", "XPL-TRIG\n{\n}\nA.B\n{\n}\n", "",
         {"xpl-trig", 1, "", "", "a", "b", {}}},
        {"unknown type", "xpl-info\n{\n}\nx.y\n{\n}\n", "", {"", 1, "", "", "x", "y", {}}},
        {"header in any order", "xpl-stat\n{\ntarget=*\nhop=2\nsource=a-b.c\n}\nx.y\n{\n}\n", "",
         {"xpl-stat", 2, "a-b.c", "*", "x", "y", {}}},
        {"closing lines with a value part", "xpl-stat\n{\n} = x\nx.y\n{\nk=v\n}=junk\n", "k=w\n}\n",
         {"xpl-stat", 1, "", "", "x", "y", {{"k", {"v"}}}}},
        {"spaces and tabs around everything", " xpl-cmnd \n { \n hop = 4 \n\tsource =\ta-b.c \n } \n x . y \n\t{\t\n a = 1 \n } \n",
         "", {"xpl-cmnd", 4, "a-b.c", "", "x", "y", {{"a", {"1"}}}}},
        {"carriage returns alone", "xpl-stat\r{\rhop=1\r}\rx.y\r{\ra=1\r}\r", "", {"xpl-stat", 1, "", "", "x", "y", {{"a", {"1"}}}}},
        {"ends at the closing brace", "xpl-stat\n{\n}\nx.y\n{\na=1\n}", "", {"xpl-stat", 1, "", "", "x", "y", {{"a", {"1"}}}}},
        {"a second message behind the first", joinLines(heartbeatLines, "\r\n").substr(0, 136),
         "\nxpl-cmnd\r\n{\r\nhop=9\r\n}\r\nx.y\r\n{\r\nz=1\r\n}\r\n", heartbeatFields},
        {"a zero ends the text", "xpl-stat\n{\n}\nx.y\n{\n}\n", std::string("\0more\n", 6),
         {"xpl-stat", 1, "", "", "x", "y", {}}},
        {"body lines", "xpl-trig\n{\n}\nx.y\n{\nflag\na=b=c\nName = Value \t\nX=1\nhop=5\nx=2\n}\n", "",
         {"xpl-trig", 1, "", "", "x", "y",
          {{"flag", {""}}, {"a", {"b=c"}}, {"name", {"Value"}}, {"x", {"1", "2"}}, {"hop", {"5"}}}}},
        {"a long value is split at a comma", "xpl-trig\n{\n}\nx.y\n{\nlong=" + longValue + "\n}\n", "",
         {"xpl-trig", 1, "", "", "x", "y", {{"long", {std::string(50, 'p'), std::string(90, 'q')}}}}},
        {"a long value without comma leaves an empty item",
         "xpl-trig\n{\n}\nx.y\n{\nlong=" + std::string(129, 'r') + "\n}\n", "",
         {"xpl-trig", 1, "", "", "x", "y", {{"long", {}}}}},
    };
}

TEST(MessageText, ReaderAcceptsAndKeepsTheTextUpToTheClosingLine) {
    for (const Accepted& c : acceptedTexts()) {
        Message message = parse(c.held + c.after);
        ASSERT_NE(message, nullptr) << c.what;
        expectFields(*message, c.fields, c.what);
        const char* text = nullptr;
        EXPECT_EQ(message->getText(&text), static_cast<std::int32_t>(c.held.size())) << c.what;
        // Reads up to the first zero, so this also shows that the terminator directly follows the
        // kept bytes, although the length does not count it.
        EXPECT_EQ(std::string(text), c.held) << c.what;
    }
}

// A hop count that is no count from 0 to 9 reads as 9, so that a relay's hop limit holds for it.
TEST(MessageText, HopCountsOutOfRangeReadAsTheHighest) {
    struct Case {
        std::string lines;
        std::uint32_t hop;
    };
    // Later lines overwrite earlier ones, so "12" then "3" gives 3. The value 4294967301 is 2^32 +
    // 5, and -4294967291 is 5 - 2^32; cut to 32 bits both would pass as 5, yet 9 is expected.
    // "0010" is decimal ten, not octal eight. Text without a leading number gives 0, which differs
    // from the 1 of a header with no hop line.
    const Case cases[] = {
        {"hop=12\n", 9},
        {"hop=10\n", 9},
        {"hop=9\n", 9},
        {"hop=3\nhop=12\n", 9},
        {"hop=12\nhop=3\n", 3},
        {"hop=abc\n", 0},
        {"hop\n", 0},
        {"hop=\n", 0},
        {"hop=-1\n", 9},
        {"hop=+7\n", 7},
        {"hop=7x\n", 7},
        {"hop=0004\n", 4},
        {"hop=0010\n", 9},
        {"hop=- 5\n", 0},
        {"hop=3\nhop=4294967301\n", 9},
        {"hop=3\nhop=-4294967291\n", 9},
    };
    for (const Case& c : cases) {
        const std::string text = "xpl-cmnd\n{\n" + c.lines + "}\nx.y\n{\n}\n";
        Message message = parse(text);
        ASSERT_NE(message, nullptr) << c.lines;
        EXPECT_EQ(message->getHop(), c.hop) << c.lines;
        // Correcting the field must not touch the text: "hop=12" stays in it although getHop()
        // returns 9.
        EXPECT_EQ(heldText(*message), text);
    }
}

TEST(MessageText, AddressesTheSettersRefuseLeaveTheFieldsAsTheyWere) {
    struct Case {
        std::string lines;
        std::string source;
        std::string target;
    };
    // A refused address does not make the message invalid; the previous value stays, or the empty
    // one if there was none. "*" is accepted as a target but not as a source, and "d-e" fails for
    // want of a full stop.
    const Case cases[] = {
        {"source=a-b.c\nsource=D-E.F\n", "d-e.f", ""},
        {"source=a-b.c\nsource=d-e\n", "a-b.c", ""},
        {"source=*\n", "", ""},
        {"target=*\ntarget=x\n", "", "*"},
        {"target=A-B.C\n", "", "a-b.c"},
    };
    for (const Case& c : cases) {
        const std::string text = "xpl-cmnd\n{\n" + c.lines + "}\nx.y\n{\n}\n";
        Message message = parse(text);
        ASSERT_NE(message, nullptr) << c.lines;
        EXPECT_EQ(message->getSource(), c.source) << c.lines;
        EXPECT_EQ(message->getTarget(), c.target) << c.lines;
        EXPECT_EQ(heldText(*message), text);
    }
}

TEST(MessageText, SchemaLineIsSplitAtItsFirstFullStop) {
    struct Case {
        std::string line;
        std::string schemaClass;
        std::string schemaType;
    };
    // Each half is trimmed, put in lower case and judged on its own: the nine letters of
    // "toolongcl" leave the class empty while "app" is still stored. A line without a full stop
    // sets neither half, yet the message is accepted.
    const Case cases[] = {
        {"hbeat.app", "hbeat", "app"},   {"HBEAT.APP", "hbeat", "app"},    {"noperiod", "", ""},
        {"a.b.c", "a", "b.c"},           {" a . b ", "a", "b"},            {"toolongcl.app", "", "app"},
        {".", "", ""},                   {"x.abcdefghi", "x", ""},
    };
    for (const Case& c : cases) {
        Message message = parse("xpl-cmnd\n{\n}\n" + c.line + "\n{\n}\n");
        ASSERT_NE(message, nullptr) << c.line;
        EXPECT_EQ(message->getSchemaClass(), c.schemaClass) << c.line;
        EXPECT_EQ(message->getSchemaType(), c.schemaType) << c.line;
    }
}

TEST(MessageText, ReaderRefusesOnlyBrokenLayout) {
    // Header names are matched exactly, so "HOP" and "foo" are refused, while body names may be
    // anything but empty. "}x" does not close the body: it counts as an item name, and the text
    // then ends with the body still open.
    const std::pair<const char*, std::string> cases[] = {
        {"empty text", ""},
        {"only blank lines", "\r\n\n \t\n"},
        {"only the type", "xpl-cmnd\n"},
        {"no header opening", "xpl-cmnd\nhop=1\n}\nx.y\n{\n}\n"},
        {"header opening with more", "xpl-cmnd\n{ x\n}\nx.y\n{\n}\n"},
        {"no type line", "{\nhop=1\n}\nx.y\n{\n}\n"},
        {"unknown header name", "xpl-cmnd\n{\nhop=1\nfoo=bar\n}\nx.y\n{\n}\n"},
        {"header name in capitals", "xpl-cmnd\n{\nHOP=1\n}\nx.y\n{\n}\n"},
        {"empty header name", "xpl-cmnd\n{\n=1\n}\nx.y\n{\n}\n"},
        {"ends inside the header", "xpl-cmnd\n{\nhop=1\n"},
        {"ends at the header opening", "xpl-cmnd\n{"},
        {"no body opening", "xpl-cmnd\n{\n}\nx.y\nk=v\n}\n"},
        {"no schema line", "xpl-cmnd\n{\n}\n{\nk=v\n}\n"},
        {"ends after the schema", "xpl-cmnd\n{\n}\nx.y\n"},
        {"empty body name", "xpl-cmnd\n{\n}\nx.y\n{\n=x\n}\n"},
        {"ends inside the body", "xpl-cmnd\n{\n}\nx.y\n{\nk=v\n"},
        {"ends on a body line", "xpl-cmnd\n{\n}\nx.y\n{\nk=v"},
        {"brace with more is an item name", "xpl-cmnd\n{\n}\nx.y\n{\n}x\n"},
        {"a zero before the closing line", std::string("xpl-cmnd\n{\n}\nx.y\n{\nk=v\n\0}\n", 22)},
    };
    for (const auto& [what, text] : cases) EXPECT_EQ(parse(text), nullptr) << what;
}

// Every prefix of a received text, each in a buffer of exactly its size, so that the sanitizer
// build catches any read past the zero; only prefixes that reach the closing brace are messages.
TEST(MessageText, ReaderStopsAtTheZeroOfEveryPrefix) {
    const std::string received = joinLines(heartbeatLines, "\r\n");
    // Searches from the end because the first brace closes only the header. The result is index
    // 134, so the prefixes of 135, 136 and 137 bytes are the ones that parse.
    const std::size_t closingBrace = received.rfind('}');
    for (std::size_t length = 0; length <= received.size(); ++length) {
        auto buffer = std::make_unique<char[]>(length + 1);
        std::memcpy(buffer.get(), received.data(), length);
        buffer[length] = '\0';
        Message message(xplMsg::parse(buffer.get()));
        ASSERT_EQ(message != nullptr, length > closingBrace) << length;
        if (message) {
            // At most one line end character is kept behind the brace: length 135 holds 135 bytes,
            // and lengths 136 and 137 both hold 136.
            EXPECT_EQ(heldText(*message), received.substr(0, std::min(length, closingBrace + 2)));
        }
    }
}

TEST(ReadNameValue, SplitsTheNextLineAtItsFirstEqualsSign) {
    struct Case {
        std::string text;
        std::size_t start;
        std::string name;
        std::string value;
        std::size_t next;
    };
    // The returned position is just behind the first line end character. In the second row the
    // carriage return is at 12, so 13 is returned and the line feed there is left to be skipped as
    // a blank line by the next call. Reading from 2 in "x\nk=v" ends at the zero, so 5 is the text
    // length.
    const Case cases[] = {
        {"a=b", 0, "a", "b", 3},
        {"  a = b = c \r\nz", 0, "a", "b = c", 13},
        {"\r\n\nk=\n", 0, "k", "", 6},
        {"=x\n", 0, "", "x", 3},
        {"flag\nk=v", 0, "flag", "kept", 5},
        {"x\nk=v", 2, "k", "v", 5},
        {"\n\n", 0, "", "kept", 2},
    };
    for (const Case& c : cases) {
        // Start values that show what was written: the name is always replaced, with an empty one
        // if no line is left, while the value stays "kept" unless the line has an equals sign.
        // "k=" does have one and so empties the value.
        std::string name = "before", value = "kept";
        EXPECT_EQ(xpl::readNameValue(c.text, c.start, name, value), c.next) << c.text;
        EXPECT_EQ(name, c.name) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

}  // namespace
