/*
 * Trims, lower-cases, escapes and splits byte texts, and reads lines and numbers from them. The
 * string forms of splitting and line reading run the view forms and copy the result into the
 * caller's strings. The views point into the text given and hold only as long as it does.
 */
#include "xpl/text.h"

#include <cstdio>
#include <limits>

namespace xpl {

namespace {

// What the C library's isspace counts in the "C" locale, without the locale lookup.
bool isSpace(char byte) {
    return isWhiteSpace(byte) || byte == '\v' || byte == '\f';
}

// trim without copying, so that callers can assign into storage they already have.
std::string_view trimmedView(std::string_view text) {
    // For text of blanks only, first runs up to last and the second loop stops at once, leaving an
    // empty view.
    std::size_t first = 0, last = text.size();
    while (first < last && isWhiteSpace(text[first])) ++first;
    while (last > first && isWhiteSpace(text[last - 1])) --last;
    return std::string_view(text.data() + first, last - first);
}

}  // namespace

std::string trim(std::string_view text) {
    return std::string(trimmedView(text));
}

std::string toLower(std::string_view text) {
    std::string lower(text);
    for (char& byte : lower) byte = toLower(byte);
    return lower;
}

std::string printable(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        // Where char is signed, a byte such as 0xE9 is negative; unsigned, it fails the range test
        // and prints as \xE9.
        const auto code = static_cast<unsigned char>(byte);
        if (byte == '\\') {
            text += "\\\\";
        } else if (code >= 0x20 && code < 0x7F) {
            text += byte;
        } else {
            // Four characters, as in \x0A, and the terminating zero.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", code);
            text += escaped;
        }
    }
    return text;
}

bool splitAt(std::string_view text, char separator, std::string_view& left, std::string_view& right) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) return false;
    left = trimmedView(std::string_view(text.data(), at));
    right = trimmedView(std::string_view(text.data() + at + 1, text.size() - at - 1));
    return true;
}

// The text must not lie in left, which is written while rightPart still points into the text.
bool splitAt(std::string_view text, char separator, std::string& left, std::string& right) {
    std::string_view leftPart, rightPart;
    if (!splitAt(text, separator, leftPart, rightPart)) return false;
    left.assign(leftPart);
    right.assign(rightPart);
    return true;
}

std::size_t readLine(std::string_view text, std::size_t start, std::string& line) {
    std::string_view content;
    const std::size_t next = readLine(text, start, content);
    line.assign(content);
    return next;
}

std::int32_t readDecimal(std::string_view digits) {
    // 2147483648, the magnitude of the lowest 32-bit number and one more than the highest.
    constexpr std::int64_t beyondLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::size_t at = 0;
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) ++at;
    std::int64_t number = 0;
    for (; at < digits.size() && digits[at] >= '0' && digits[at] <= '9'; ++at) {
        number = number * 10 + (digits[at] - '0');
        // Held here at each digit, number never passes 21474836489 before the cut, so no length of
        // digits overflows 64 bits.
        if (number > beyondLimit) number = beyondLimit;
    }
    if (negative) return static_cast<std::int32_t>(-number);
    // 2147483648 without a minus gives 2147483647; with one, the line above returns it exactly as
    // -2147483648.
    return static_cast<std::int32_t>(number < beyondLimit ? number : beyondLimit - 1);
}

std::int32_t readNumber(std::string_view text) {
    std::size_t first = 0;
    while (first < text.size() && isSpace(text[first])) ++first;
    return readDecimal(text.substr(first));
}

}  // namespace xpl
