// Feeds arbitrary ListenToAddress texts to the list reader: it keeps only valid addresses, no
// more than the text has entries, and the list written back in dotted form reads as the same list.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "xpl/address.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

std::string dottedList(const std::vector<std::uint32_t>& addresses) {
    std::string text;
    for (const std::uint32_t address : addresses) text += (text.empty() ? "" : ",") + xpl::formatAddress(address);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The registry hands the transport a text that ends at its first NUL.
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(std::min(text.size(), text.find('\0')));
    const std::vector<std::uint32_t> addresses = xpl::parseAddressList(text);
    const auto entries = static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1;
    check(addresses.size() <= entries);
    check(std::none_of(addresses.begin(), addresses.end(), [](std::uint32_t address) { return address == xpl::noAddress; }));
    check(xpl::parseAddressList(dottedList(addresses)) == addresses);
    return 0;
}
