#pragma once
// IPv4 addresses as text, read and written as inet_addr and inet_ntoa do, on every platform.

#include <cstdint>
#include <string>
#include <vector>

namespace xpl {

// inet_addr's answer for text that is no address; so 255.255.255.255 itself is never valid.
inline constexpr std::uint32_t noAddress = 0xFFFFFFFF;
// 127.0.0.1 in network byte order.
std::uint32_t loopbackAddress();

// One to four dot-separated parts, each decimal, octal (leading 0) or hexadecimal (0x);
// the last part fills the bytes left. Trailing white space ends the text. The address in
// network byte order, or noAddress.
std::uint32_t parseAddress(const std::string& text);
bool isValidAddress(const std::string& text);
// The valid addresses of a comma-separated list, in its order, duplicates kept; the entries that
// are no address and not empty go to leftOut when it is given.
std::vector<std::uint32_t> parseAddressList(const std::string& text, std::vector<std::string>* leftOut = nullptr);
// Four decimal numbers, first byte in memory first.
std::string formatAddress(std::uint32_t address);

}  // namespace xpl
