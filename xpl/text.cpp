#include "xpl/text.h"

#include <limits>

namespace xpl {

namespace {

constexpr std::string_view whiteSpace = " \t\r\n";
constexpr std::string_view lineEnds = "\r\n";

// trim without copying, so that callers can assign into storage they already have.
std::string_view trimmedView(std::string_view text) {
    const std::size_t first = text.find_first_not_of(whiteSpace);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(whiteSpace);
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string trim(std::string_view text) {
    return std::string(trimmedView(text));
}

std::string toLower(std::string_view text) {
    std::string lower(text);
    for (char& byte : lower) {
        if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte + ('a' - 'A'));
    }
    return lower;
}

bool splitAt(std::string_view text, char separator, std::string& left, std::string& right) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) return false;
    left.assign(trimmedView(text.substr(0, at)));
    right.assign(trimmedView(text.substr(at + 1)));
    return true;
}

std::size_t readLine(std::string_view text, std::size_t start, std::string& line) {
    std::size_t lineStart = start < text.size() ? start : text.size();
    for (;;) {
        const std::size_t lineEnd = text.find_first_of(lineEnds, lineStart);
        const std::string_view content =
            trimmedView(text.substr(lineStart, lineEnd == std::string_view::npos ? text.size() : lineEnd - lineStart));
        line.assign(content);
        if (lineEnd == std::string_view::npos) return text.size();
        if (!content.empty()) return lineEnd + 1;
        lineStart = lineEnd + 1;
    }
}

// A signed decimal as the C runtime's atol reads it: an optional sign, then digits up to the
// first other character; no digits read as 0, and a number out of range as the nearest limit.
std::int32_t readDecimal(std::string_view digits) {
    constexpr std::int64_t beyondLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::size_t at = 0;
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) ++at;
    std::int64_t number = 0;
    for (; at < digits.size() && digits[at] >= '0' && digits[at] <= '9'; ++at) {
        number = number * 10 + (digits[at] - '0');
        if (number > beyondLimit) number = beyondLimit;
    }
    if (negative) return static_cast<std::int32_t>(-number);
    return static_cast<std::int32_t>(number < beyondLimit ? number : beyondLimit - 1);
}

}  // namespace xpl
