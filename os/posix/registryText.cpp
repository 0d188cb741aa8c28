/*
 * Converts single registry values between their written form and the bytes held in memory. The
 * reading functions take one piece of a line, return false on failure and leave a message for the
 * caller; formatValue goes the other way and picks the quoted, dword or hex form by type and
 * content. Text is held as UTF-8 but stands in hex lists as UTF-16 with the low byte first, so
 * both directions pass through a code point decoder and encoder. No state is kept between calls.
 * What formatValue writes has to stay within what the readers accept, so the two sides must change
 * together.
 */
#include "os/posix/registryText.h"

#include <algorithm>
#include <cstdio>

#include "os/registry.h"

namespace os::posix {

namespace {

constexpr std::uint32_t registryMultiString = 7;  // REG_MULTI_SZ
constexpr std::uint32_t replacementCharacter = 0xFFFD;
// regedit keeps its lines within 80 columns.
constexpr std::size_t wrapColumn = 76;

int hexDigit(char character) {
    if (character >= '0' && character <= '9') return character - '0';
    if (character >= 'a' && character <= 'f') return character - 'a' + 10;
    if (character >= 'A' && character <= 'F') return character - 'A' + 10;
    return -1;
}

bool readHexNumber(std::string_view digits, std::size_t maximumDigits, std::uint32_t* number) {
    // Callers pass at most 8 digits, which just fill 32 bits; a ninth would push the first one
    // out. On failure *number keeps its old value.
    if (digits.empty() || digits.size() > maximumDigits) return false;
    std::uint32_t result = 0;
    for (const char character : digits) {
        const int digit = hexDigit(character);
        if (digit < 0) return false;
        result = result << 4 | static_cast<std::uint32_t>(digit);
    }
    *number = result;
    return true;
}

void appendUtf8(std::vector<std::uint8_t>& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<std::uint8_t>(code));
    } else if (code < 0x800) {
        // The lead byte takes the bits above the lowest six: U+00E9 gives C3 A9. In the next
        // branch U+20AC gives E2 82 AC.
        out.push_back(static_cast<std::uint8_t>(0xC0 | code >> 6));
        out.push_back(static_cast<std::uint8_t>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<std::uint8_t>(0xE0 | code >> 12));
        out.push_back(static_cast<std::uint8_t>(0x80 | (code >> 6 & 0x3F)));
        out.push_back(static_cast<std::uint8_t>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<std::uint8_t>(0xF0 | code >> 18));
        out.push_back(static_cast<std::uint8_t>(0x80 | (code >> 12 & 0x3F)));
        out.push_back(static_cast<std::uint8_t>(0x80 | (code >> 6 & 0x3F)));
        out.push_back(static_cast<std::uint8_t>(0x80 | (code & 0x3F)));
    }
}

void appendUtf16(std::vector<std::uint8_t>& out, std::uint32_t code) {
    const auto unit = [&out](std::uint32_t value) {
        out.push_back(static_cast<std::uint8_t>(value & 0xFF));
        out.push_back(static_cast<std::uint8_t>(value >> 8));
    };
    if (code < 0x10000) {
        unit(code);
    } else {
        // Beyond U+FFFF the code less 0x10000 is split into two halves of ten bits: U+1F600 leaves
        // 0xF600 and gives the units D83D and DE00.
        unit(0xD800 + ((code - 0x10000) >> 10));
        unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    }
}

// Decodes the UTF-8 sequence at text[position]; an invalid one counts as U+FFFD for its
// first byte, as Windows converts with the UTF-8 code page.
std::uint32_t nextCodePoint(const std::vector<std::uint8_t>& text, std::size_t& position) {
    const std::uint8_t lead = text[position];
    // The lead byte's high bits tell the length. A continuation byte, or one from 0xF8 up, gets 0
    // and is handled as invalid.
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || position + length > text.size()) {
        // Moves on by one byte whatever length the lead announced, so the next byte is tried as a
        // lead of its own: C3 41 gives U+FFFD and then A. It also means that a caller's loop comes
        // to an end.
        ++position;
        return replacementCharacter;
    }
    // The mask keeps the payload bits: 0x1F, 0x0F and 0x07 for lengths 2, 3 and 4. A single byte
    // is taken as it is, because the mask for length 1 would cut off a bit.
    std::uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t index = 1; index < length; ++index) {
        const std::uint8_t next = text[position + index];
        if ((next & 0xC0) != 0x80) {
            ++position;
            return replacementCharacter;
        }
        code = code << 6 | (next & 0x3Fu);
    }
    // The smallest code that needs each length, indexed by length. C0 80 decodes to 0, which is
    // below 0x80, and is refused as too long; surrogates are refused because UTF-8 has no place
    // for them.
    static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
        ++position;
        return replacementCharacter;
    }
    position += length;
    return code;
}

// A REG_SZ that regedit writes as "text": one terminating NUL and no control characters.
bool writableAsQuotedText(const std::vector<std::uint8_t>& data) {
    // Reading a quoted text adds one NUL, so data without it would come back longer. A NUL or line
    // feed further in fails the loop below, and the value is written as a hex list instead.
    if (data.empty() || data.back() != 0) return false;
    for (std::size_t index = 0; index + 1 < data.size(); ++index) {
        if (data[index] < 0x20 && data[index] != '\t') return false;
    }
    return true;
}

void appendHexList(std::string& out, const std::vector<std::uint8_t>& bytes, std::string_view lineEnd) {
    // out already holds the name and the type prefix. Counting from 0 includes them in the width
    // of the first line.
    std::size_t lineStart = 0;
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        char item[3];
        std::snprintf(item, sizeof item, "%02x", bytes[index]);
        out += item;
        // Leaves before the comma, since readHexBytes refuses a list that ends in one without a
        // backslash.
        if (index + 1 == bytes.size()) break;
        out += ',';
        // Tested after the comma is added. On a continuation line two spaces and 25 bytes make 77
        // characters, so the break comes after the 25th byte. lineStart is set before the indent
        // so that the indent counts.
        if (out.size() - lineStart > wrapColumn) {
            out += '\\';
            out += lineEnd;
            lineStart = out.size();
            out += "  ";
        }
    }
}

}  // namespace

// position must be at the opening quote, which is skipped without a test. On success it is just
// behind the closing quote: 4 for "ab"= read from 0. On failure it does not move, but text may
// hold a part.
bool readQuoted(std::string_view line, std::size_t& position, std::string* text, std::string* error) {
    text->clear();
    for (std::size_t index = position + 1; index < line.size(); ++index) {
        const char character = line[index];
        if (character == '"') {
            position = index + 1;
            return true;
        }
        if (character == '\\') {
            if (index + 1 >= line.size() || (line[index + 1] != '\\' && line[index + 1] != '"')) {
                *error = "a backslash in a quoted text must be written \\\\ (or \\\" for a quote)";
                return false;
            }
            // Steps onto the escaped character, which the shared line below then adds. That way an
            // escaped quote does not end the text.
            ++index;
        }
        *text += line[index];
    }
    *error = "the quoted text has no closing quote";
    return false;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char character : text) {
        if (character == '\\' || character == '"') out += '\\';
        out += character;
    }
    return out + '"';
}

// Appends to bytes without clearing them, so that readHexValue can gather a list line by line.
// *continues tells whether another line must follow.
bool readHexBytes(std::string_view segment, std::vector<std::uint8_t>* bytes, bool* continues, std::string* error) {
    std::string_view rest = trimmed(segment);
    *continues = !rest.empty() && rest.back() == '\\';
    if (*continues) rest = trimmed(rest.substr(0, rest.size() - 1));
    // An empty list is valid: hex: with nothing behind it is a value of no bytes, and a line with
    // just a backslash adds none.
    if (rest.empty()) return true;
    for (std::size_t start = 0;;) {
        const std::size_t comma = rest.find(',', start);
        const bool last = comma == std::string_view::npos;
        const std::string_view item = trimmed(rest.substr(start, last ? comma : comma - start));
        if (item.empty() && last) {
            if (*continues) return true;
            *error = "the hex list ends with a comma but no backslash carries it to the next line";
            return false;
        }
        std::uint32_t byte = 0;
        if (!readHexNumber(item, 2, &byte)) {
            *error = "\"" + std::string(item) + "\" is not a hex byte";
            return false;
        }
        bytes->push_back(static_cast<std::uint8_t>(byte));
        if (last) return true;
        start = comma + 1;
    }
}

// Spaces around the digits are dropped, but a sign or 0x is refused. readValueType reads the
// number in hex(...) through here too, so that number is hexadecimal as well.
bool readDword(std::string_view digits, std::uint32_t* number, std::string* error) {
    if (readHexNumber(trimmed(digits), 8, number)) return true;
    *error = "a dword needs 1 to 8 hexadecimal digits";
    return false;
}

// readHexValue and formatValue both ask this, so a type added here changes reading and writing
// alike.
bool storedAsUtf16(std::uint32_t type) {
    return type == registryString || type == registryExpandString || type == registryMultiString;
}

// The result is UTF-8, through appendUtf8. Half of a surrogate pair without its partner becomes
// U+FFFD.
std::vector<std::uint8_t> utf16ToAnsi(const std::vector<std::uint8_t>& utf16) {
    std::vector<std::uint8_t> ansi;
    for (std::size_t index = 0; index + 1 < utf16.size(); index += 2) {
        const std::uint32_t unit = utf16[index] | static_cast<std::uint32_t>(utf16[index + 1]) << 8;
        std::uint32_t code = unit;
        if (unit >= 0xD800 && unit < 0xE000) {
            code = replacementCharacter;
            if (unit < 0xDC00 && index + 3 < utf16.size()) {
                const std::uint32_t low = utf16[index + 2] | static_cast<std::uint32_t>(utf16[index + 3]) << 8;
                if (low >= 0xDC00 && low < 0xE000) {
                    // The bytes 3D D8 00 DE are the units D83D and DE00: 0x10000 + 0xF400 + 0x200
                    // is U+1F600. The extra step passes the low half; a unit that is no low half
                    // is left for the next round.
                    code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    index += 2;
                }
            }
        }
        appendUtf8(ansi, code);
    }
    return ansi;
}

std::vector<std::uint8_t> ansiToUtf16(const std::vector<std::uint8_t>& ansi) {
    std::vector<std::uint8_t> utf16;
    for (std::size_t position = 0; position < ansi.size();) appendUtf16(utf16, nextCodePoint(ansi, position));
    return utf16;
}

// Returns the value's complete lines, the last one ended too, so that setValue can store them as
// an entry without further work.
std::string formatValue(const RegistryValue& value, std::string_view lineEnd) {
    std::string line = value.name.empty() ? "@=" : quoted(value.name) + "=";
    if (value.type == registryString && writableAsQuotedText(value.data)) {
        line += quoted(std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size() - 1));
    } else if (value.type == registryDword && value.data.size() == 4) {
        char digits[16];
        // The bytes 02 01 00 00 give dword:00000102. The top byte is made unsigned before its
        // shift, as 0x80 or more would not fit in an int. A dword of any other size goes to the
        // hex list below, which keeps its bytes.
        std::snprintf(digits, sizeof digits, "dword:%08x",
                      value.data[0] | value.data[1] << 8 | value.data[2] << 16 | static_cast<unsigned>(value.data[3]) << 24);
        line += digits;
    } else {
        char prefix[24];
        if (value.type == registryBinary) {
            std::snprintf(prefix, sizeof prefix, "hex:");
        } else {
            // The type is written in hexadecimal because readValueType reads it so: type 10
            // becomes hex(a):.
            std::snprintf(prefix, sizeof prefix, "hex(%x):", value.type);
        }
        line += prefix;
        appendHexList(line, storedAsUtf16(value.type) ? ansiToUtf16(value.data) : value.data, lineEnd);
    }
    line += lineEnd;
    return line;
}

// quoted escapes just backslashes and quotes, so a line feed in a name would split the value's
// line in two. formatValue does not ask this itself; the test belongs before it.
bool writableName(std::string_view name) {
    return std::none_of(name.begin(), name.end(), [](char character) {
        return static_cast<unsigned char>(character) < 0x20 && character != '\t';
    });
}

// Takes off spaces and tabs but not line ends, which withoutLineEnd has to remove first.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Folds the letters A to Z alone. Other bytes must match exactly, so É and é in UTF-8 are
// different names.
bool sameName(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    for (std::size_t index = 0; index < left.size(); ++index) {
        const auto lower = [](char character) {
            return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a') : character;
        };
        if (lower(left[index]) != lower(right[index])) return false;
    }
    return true;
}

}  // namespace os::posix
