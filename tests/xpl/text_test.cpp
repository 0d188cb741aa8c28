/*
 * Pins down, byte by byte, how the xpl text helpers trim, fold case, escape, split, step through
 * lines and read numbers. The tests loop over tables of input and expected result with EXPECT
 * checks, so one wrong case does not hide those after it. The tables include bytes just outside
 * the set a helper acts on, where a locale-dependent or signed-char version would differ. One test
 * also feeds readLine its own result, as a caller walking a message would.
 */
#include <gtest/gtest.h>

#include <string>

#include "xpl/text.h"

namespace {

using xpl::printable;
using xpl::readDecimal;
using xpl::readLine;
using xpl::readNumber;
using xpl::splitAt;
using xpl::toLower;
using xpl::trim;

struct Conversion {
    std::string in;
    std::string out;
};

TEST(Trim, RemovesOnlySpaceTabCarriageReturnAndLineFeedAtBothEnds) {
    // Vertical tab, form feed, NUL and 0xA0 stay in place. The NUL case gives its length, 3,
    // because a string built from the bare literal would end at the first NUL and come out empty.
    const Conversion cases[] = {
        {"", ""},
        {" \t\r\n \n\r\t", ""},
        {"  two words\t", "two words"},
        {"\r\nline\r\n", "line"},
        {"a", "a"},
        {" a \t b ", "a \t b"},
        {"\v\fx\f\v", "\v\fx\f\v"},
        {std::string("\0x\0", 3), std::string("\0x\0", 3)},
        {"\xA0word\xA0", "\xA0word\xA0"},
    };
    for (const Conversion& c : cases) {
        const std::string input = c.in;
        EXPECT_EQ(trim(input), c.out) << '"' << c.in << '"';
        EXPECT_EQ(input, c.in);
    }
}

TEST(ToLower, FoldsOnlyTheLettersAToZ) {
    // The neighbours of the letters mark the edges: 0x40 and 0x5B stay, while 0x41 and 0x5A become
    // 0x61 and 0x7A. Bytes from 0x80 up stay too, so a Latin-1 capital such as 0xC4 is not folded.
    const Conversion cases[] = {
        {"", ""},
        {"Zorbo-GAUGE.Attic", "zorbo-gauge.attic"},
        {"0123456789 !#$%&*+,-./:;<=>?_~", "0123456789 !#$%&*+,-./:;<=>?_~"},
        {"\x40\x41\x5A\x5B\x60\x61\x7A\x7B", "\x40\x61\x7A\x5B\x60\x61\x7A\x7B"},
        {"\x80\xC4\xD6\xDC\xFF", "\x80\xC4\xD6\xDC\xFF"},
    };
    for (const Conversion& c : cases) EXPECT_EQ(toLower(c.in), c.out) << c.in;
}

TEST(Printable, EscapesEveryByteATerminalCouldActOn) {
    // An escaped byte becomes a backslash, an x and two upper-case hex digits. A backslash in the
    // input is doubled, which keeps text that merely looks like an escape distinct from a real
    // one. UTF-8 is escaped byte by byte, so an accented letter gives two escapes.
    const Conversion cases[] = {
        {"plain text = ok", "plain text = ok"},
        {"a\\b", "a\\\\b"},
        {"\x1b[2J\x07\x7f", "\\x1B[2J\\x07\\x7F"},
        {"caf\xc3\xa9 \x9b", "caf\\xC3\\xA9 \\x9B"},
        {std::string("\0\r\n", 3), "\\x00\\x0D\\x0A"},
    };
    for (const Conversion& c : cases) EXPECT_EQ(printable(c.in), c.out) << c.out;
}

// When found is false, left and right hold the texts the test starts with, since splitAt must
// leave its outputs alone if there is no separator.
struct Split {
    std::string text;
    char separator;
    bool found;
    std::string left;
    std::string right;
};

TEST(SplitAt, SplitsAtTheFirstSeparatorIntoTrimmedParts) {
    const Split cases[] = {
        {"name=value", '=', true, "name", "value"},
        {"a=b=c", '=', true, "a", "b=c"},
        {" \tkey = spaced value \r", '=', true, "key", "spaced value"},
        {"=x", '=', true, "", "x"},
        {"x=", '=', true, "x", ""},
        {"=", '=', true, "", ""},
        {"ab-cd-ef.gh", '-', true, "ab", "cd-ef.gh"},
        {"hbeat.app.extra", '.', true, "hbeat", "app.extra"},
        {"no separator", '=', false, "left before", "right before"},
        {"", '.', false, "left before", "right before"},
    };
    for (const Split& c : cases) {
        std::string left = "left before", right = "right before";
        EXPECT_EQ(splitAt(c.text, c.separator, left, right), c.found) << c.text;
        EXPECT_EQ(left, c.left) << c.text;
        EXPECT_EQ(right, c.right) << c.text;
    }
}

// Offsets count bytes in text. A carriage return ends a line by itself, and next is one past that
// byte: in the first case abc fills 4 to 6, the carriage return is at 7 and next is 8, the line
// feed, which the following call skips as blank. With only blanks left, next is the size of the
// text.
struct LineRead {
    std::string text;
    std::size_t start;
    std::string line;
    std::size_t next;
};

TEST(ReadLine, GivesTheNextNonBlankLineTrimmedAndWhereToGoOn) {
    const LineRead cases[] = {
        {"\r\n\r\nabc\r\n", 0, "abc", 8},
        {"abc", 0, "abc", 3},
        {"abc", 3, "", 3},
        {"", 0, "", 0},
        {"\r\n \t\n\r", 0, "", 6},
        {"x\n\n\n \t", 2, "", 6},
        {" \t a\tb \t\nc", 0, "a\tb", 9},
        {"a\r\nb", 1, "b", 4},
        {"a\r\nb\r\n", 2, "b", 5},
        {"first\nsecond\n", 6, "second", 13},
        {"one\rtwo", 0, "one", 4},
        {"\n\n  last  ", 0, "last", 10},
    };
    for (const LineRead& c : cases) {
        // Unlike splitAt, readLine must overwrite its output even when nothing is left: reading
        // "abc" from 3 gives an empty line.
        std::string line = "not yet read";
        EXPECT_EQ(readLine(c.text, c.start, line), c.next) << c.text << " from " << c.start;
        EXPECT_EQ(line, c.line) << c.text << " from " << c.start;
    }
}

TEST(ReadLine, WalksEveryLineOfATextWithCarriageReturnAndLineFeed) {
    const std::string text = "xpl-cmnd\r\n{\r\n\r\nhop=1\r\n}";
    const std::string expected[] = {"xpl-cmnd", "{", "hop=1", "}"};
    std::size_t position = 0;
    // The positions run 9, 12, 21 and 23; 23 is the size, which tells the caller that the text is
    // used up.
    for (const std::string& wanted : expected) {
        std::string line;
        position = readLine(text, position, line);
        EXPECT_EQ(line, wanted);
    }
    EXPECT_EQ(position, text.size());
}

TEST(ReadDecimal, ReadsAsAtolDoesWithinThirtyTwoBits) {
    struct Case {
        std::string text;
        std::int32_t number;
    };
    // Values beyond 32 bits stop at the limit and do not wrap: 4294967301 is 2^32 + 5 and would
    // wrap to 5, but must give 2147483647. The lowest value is written as a subtraction because
    // 2147483648 does not fit an int.
    const Case cases[] = {
        {"0", 0},
        {"50000", 50000},
        {"+7", 7},
        {"-12", -12},
        {"0004", 4},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"- 5", 0},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"4294967301", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-4294967291", -2147483647 - 1},
        {"99999999999999999999999", 2147483647},
    };
    for (const Case& c : cases) EXPECT_EQ(readDecimal(c.text), c.number) << c.text;
}

// Port and interval are read as atol reads them, which skips what isspace skips first.
TEST(ReadNumber, SkipsLeadingWhiteSpaceAsIsspaceKnowsIt) {
    struct Case {
        std::string text;
        std::int32_t number;
    };
    // White space is passed over only before the sign or digits, so a vertical tab after x or a
    // space after the minus gives 0. The 0xA0 literal is split from its 5 because a hex escape
    // takes in the hex digits that follow it.
    const Case cases[] = {
        {"50004", 50004}, {"\v50004", 50004}, {"\f-1", -1}, {" \t\r\n\v\f+7", 7},
        {"\v\v", 0}, {"", 0}, {"\v 12abc", 12}, {"x\v5", 0},
        {"\v- 5", 0}, {"\xA0" "5", 0}, {"\v99999999999", 2147483647},
    };
    for (const Case& c : cases) EXPECT_EQ(readNumber(c.text), c.number) << c.text;
    // The hop count keeps its own reading.
    EXPECT_EQ(readDecimal("\v5"), 0);
}

}  // namespace
