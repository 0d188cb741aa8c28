/*
 * Checks that address text converts to a 32-bit value by the rules of inet_addr, and that the
 * value formats back as four plain decimal numbers. A table covers accepted and refused spellings,
 * and a second test fixes the order of the bytes in memory.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "xpl/address.h"

namespace {

struct Conversion {
    const char* text;
    const char* dotted;  // nullptr: not an address
};

// inet_addr's rules: one to four parts, the last filling the bytes left; each part decimal,
// octal after a leading 0, hexadecimal after 0x; white space ends the text.
const Conversion conversions[] = {
    {"192.168.1.255", "192.168.1.255"},
    {"0.0.0.0", "0.0.0.0"},
    {"10.1", "10.0.0.1"},
    {"10.1.2", "10.1.0.2"},
    {"127.65535", "127.0.255.255"},
    {"1.2.65535", "1.2.255.255"},
    {"1.16777215", "1.255.255.255"},
    {"3232235777", "192.168.1.1"},
    {"0xC0A80101", "192.168.1.1"},
    {"0XC0.0xa8.1.1", "192.168.1.1"},
    {"0300.0250.01.01", "192.168.1.1"},
    {"010.0.0.1", "8.0.0.1"},
    {"00.0.0.1", "0.0.0.1"},
    {"1.2.3.4 trailing words", "1.2.3.4"},
    {"1.2.3.4\t", "1.2.3.4"},
    {"255.255.255.254", "255.255.255.254"},
    {"255.255.255.255", nullptr},
    {"0xFFFFFFFF", nullptr},
    {"4294967295", nullptr},
    {"4294967296", nullptr},
    {"256.1.1.1", nullptr},
    {"1.256.1.1", nullptr},
    {"1.2.3.256", nullptr},
    {"1.2.65536", nullptr},
    {"1.16777216", nullptr},
    {"1.2.3.4.5", nullptr},
    {"1.2.3.", nullptr},
    {"1..2.3", nullptr},
    {".1.2.3", nullptr},
    {" 1.2.3.4", nullptr},
    {"1.2.3.4x", nullptr},
    {"08.1.1.1", nullptr},
    {"0x.1.1.1", nullptr},
    {"0xg", nullptr},
    {"-1.2.3.4", nullptr},
    {"+1.2.3.4", nullptr},
    {"", nullptr},
    {"ANY_LOCAL", nullptr},
    {"localhost", nullptr},
};

TEST(Address, ConvertsAsInetAddrDoes) {
    // Accepted text is compared through formatAddress, so different spellings meet in one form: in
    // "127.65535" the last part fills three bytes, and 65535 is 255 * 256 + 255, which gives
    // 127.0.255.255.
    for (const auto& conversion : conversions) {
        SCOPED_TRACE(conversion.text);
        const std::uint32_t address = xpl::parseAddress(conversion.text);
        EXPECT_EQ(xpl::isValidAddress(conversion.text), conversion.dotted != nullptr);
        if (conversion.dotted) {
            EXPECT_EQ(xpl::formatAddress(address), conversion.dotted);
        } else {
            EXPECT_EQ(address, xpl::noAddress);
        }
    }
}

TEST(Address, HoldsTheFirstNumberInTheFirstByte) {
    const std::uint32_t address = xpl::parseAddress("192.0.2.7");
    unsigned char bytes[4];
    // Copying the bytes out shows network order directly, whatever the byte order of the machine.
    std::memcpy(bytes, &address, sizeof bytes);
    EXPECT_EQ(bytes[0], 192);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 2);
    EXPECT_EQ(bytes[3], 7);
    EXPECT_EQ(xpl::parseAddress("127.0.0.1"), xpl::loopbackAddress());
    EXPECT_EQ(xpl::formatAddress(0), "0.0.0.0");
}

}  // namespace
