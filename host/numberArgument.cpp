/*
 * Reads decimal digits one by one into a range-checked number.
 */
#include "host/numberArgument.h"

bool readNumberArgument(std::string_view text, std::uint32_t low, std::uint32_t high, std::uint32_t& number) {
    if (text.empty()) return false;
    std::uint64_t value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(digit - '0');
        // Checked after each digit, so value cannot overflow, however long the text.
        if (value > high) return false;
    }
    if (value < low) return false;
    number = static_cast<std::uint32_t>(value);
    return true;
}
