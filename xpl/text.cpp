#include "xpl/text.h"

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

}  // namespace xpl
