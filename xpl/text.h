#pragma once
// Small helpers on byte texts: a character is one byte, positions count bytes from 0.
// Only space, tab, carriage return and line feed count as white space.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace xpl {

// The text without leading and trailing white space.
std::string trim(std::string_view text);

// The byte with A to Z turned into a to z; every other byte stays as it is.
constexpr char toLower(char byte) {
    return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + ('a' - 'A')) : byte;
}

// The text with A to Z turned into a to z; every other byte stays as it is.
std::string toLower(std::string_view text);

// Whether the text, lower-cased, is the lower-case text given.
constexpr bool equalsLowered(std::string_view text, std::string_view lowerCase) {
    if (text.size() != lowerCase.size()) return false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (toLower(text[at]) != lowerCase[at]) return false;
    }
    return true;
}

// Bytes from anyone made safe for a terminal, which would act on their control characters:
// printable ASCII as it is, a backslash doubled, every other byte as \xNN.
std::string printable(std::string_view bytes);

// Splits at the first separator into the trimmed parts before and after it. False, with
// both outputs untouched, when the separator does not occur.
bool splitAt(std::string_view text, char separator, std::string_view& left, std::string_view& right);
bool splitAt(std::string_view text, char separator, std::string& left, std::string& right);

constexpr bool isWhiteSpace(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
}

constexpr bool isLineEnd(char byte) {
    return byte == '\r' || byte == '\n';
}

// The line readers below scan each byte once: skipping white space from the start passes
// blank lines too, and within a line only space and tab can trail.
inline const char* skipWhiteSpace(const char* at, const char* end) {
    while (at != end && isWhiteSpace(*at)) ++at;
    return at;
}

inline const char* lineEndFrom(const char* at, const char* end) {
    while (at != end && !isLineEnd(*at)) ++at;
    return at;
}

inline std::string_view withoutTrailingBlanks(const char* first, const char* last) {
    while (last != first && (last[-1] == ' ' || last[-1] == '\t')) --last;
    return std::string_view(first, static_cast<std::size_t>(last - first));
}

// Where reading goes on after a line that stops at at: past its one line-end byte.
inline std::size_t positionAfter(std::string_view text, const char* at) {
    const std::size_t offset = static_cast<std::size_t>(at - text.data());
    return offset == text.size() ? offset : offset + 1;
}

// Reads the next non-blank line from start (at most the text's length) into line, trimmed,
// and returns the position just after its one line-end byte (a CR of CR LF ends the line,
// its LF then makes a blank line). At the end of the text it returns the text's length,
// with whatever the last line held, possibly nothing.
inline std::size_t readLine(std::string_view text, std::size_t start, std::string_view& line) {
    const char* const end = text.data() + text.size();
    const char* const first = skipWhiteSpace(text.data() + (start < text.size() ? start : text.size()), end);
    const char* const last = lineEndFrom(first, end);
    line = withoutTrailingBlanks(first, last);
    return positionAfter(text, last);
}
std::size_t readLine(std::string_view text, std::size_t start, std::string& line);

// Cuts text into pieces of at most maxLength bytes, each at the last separator within reach,
// which is dropped, and hands each piece to take. False when a remainder longer than maxLength
// holds no separator to cut at; that remainder is not handed over.
template <typename Take>
bool cutAtSeparators(std::string_view text, char separator, std::size_t maxLength, Take&& take) {
    while (text.size() > maxLength) {
        const std::size_t cut = text.substr(0, maxLength + 1).rfind(separator);
        if (cut == std::string_view::npos) return false;
        take(text.substr(0, cut));
        text.remove_prefix(cut + 1);
    }
    take(text);
    return true;
}

// A signed decimal: an optional sign, then digits up to the first other character; no digits
// read as 0, and a number out of range as the nearest 32-bit limit.
std::int32_t readDecimal(std::string_view digits);

// A number as the C runtime's atol reads it: readDecimal after the white space that isspace
// skips (space, tab, line feed, vertical tab, form feed, carriage return).
std::int32_t readNumber(std::string_view text);

}  // namespace xpl
