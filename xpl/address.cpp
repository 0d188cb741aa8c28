#include "xpl/address.h"

#include <array>
#include <cctype>
#include <cstring>

namespace xpl {

namespace {

std::uint32_t fromBytes(const std::array<std::uint8_t, 4>& bytes) {
    std::uint32_t address = 0;
    std::memcpy(&address, bytes.data(), sizeof address);
    return address;
}

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// One part as C's strtoul reads it with base 0, starting at a digit. False when it
// overflows 32 bits.
bool readPart(const char*& text, std::uint64_t* value) {
    unsigned base = 10;
    if (text[0] == '0') {
        base = 8;
        if ((text[1] == 'x' || text[1] == 'X') && digitValue(text[2]) < 16) {
            base = 16;
            text += 2;
        }
    }
    *value = 0;
    for (; digitValue(*text) < static_cast<int>(base); ++text) {
        *value = *value * base + static_cast<unsigned>(digitValue(*text));
        if (*value > 0xFFFFFFFFu) return false;
    }
    return true;
}

}  // namespace

std::uint32_t loopbackAddress() { return fromBytes({127, 0, 0, 1}); }

std::uint32_t parseAddress(const std::string& text) {
    std::array<std::uint8_t, 4> bytes{};
    std::size_t leading = 0;
    const char* cursor = text.c_str();
    std::uint64_t value = 0;
    for (;;) {
        if (!std::isdigit(static_cast<unsigned char>(*cursor)) || !readPart(cursor, &value)) return noAddress;
        if (*cursor != '.') break;
        if (leading == 3 || value > 0xFF) return noAddress;
        bytes[leading++] = static_cast<std::uint8_t>(value);
        ++cursor;
    }
    if (*cursor != '\0' && !std::isspace(static_cast<unsigned char>(*cursor))) return noAddress;
    // The last part fills the bytes that the leading parts left: 32, 24, 16 or 8 bits.
    const unsigned lastBits = 32 - 8 * static_cast<unsigned>(leading);
    if (lastBits < 32 && value >> lastBits != 0) return noAddress;
    for (std::size_t i = bytes.size(); i-- > leading;) {
        bytes[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
    return fromBytes(bytes);
}

bool isValidAddress(const std::string& text) { return parseAddress(text) != noAddress; }

// Only the character after each scanned one is tested as a separator, so a comma that
// opens the text belongs to the first entry, and entries are taken as written, spaces and all.
std::vector<std::uint32_t> parseAddressList(const std::string& text, std::vector<std::string>* leftOut) {
    std::vector<std::uint32_t> addresses;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        ++i;
        if (i == text.size() || text[i] == ',') {
            const std::string entry = text.substr(start, i - start);
            const std::uint32_t address = parseAddress(entry);
            if (address != noAddress) {
                addresses.push_back(address);
            } else if (leftOut && !entry.empty()) {
                leftOut->push_back(entry);
            }
            start = i + 1;
        }
    }
    return addresses;
}

std::string formatAddress(std::uint32_t address) {
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &address, sizeof address);
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
}

}  // namespace xpl
