// The kept client table as a hub that starts again reads it: bytes from a store or a file that
// may have been changed or cut. A table read back writes out as the same bytes, and only clients that
// the rules allow are restored from it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "hub/keptClients.h"

namespace {

// Half the inputs get the checksum they lack, so that the search reaches what lies behind it.
std::vector<std::uint8_t> sealedOrAsTheyCame(std::span<const std::uint8_t> input) {
    if (input.empty() || (input[0] & 1) == 0) return {input.begin(), input.end()};
    std::vector<std::uint8_t> bytes(input.begin() + 1, input.end());
    const std::uint32_t checksum = keptClientsChecksum(bytes);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(checksum >> shift));
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes = sealedOrAsTheyCame(std::span(data, size));
    const auto kept = decodeKeptClients(bytes);
    if (!kept) return 0;
    ClientTable table;
    for (const ClientRecord& record : kept->clients) table.emplace(record.port, record);
    const auto again = encodeKeptClients(table, kept->bootIdentity);
    if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) std::abort();

    constexpr os::Ticks now = 134'000'000'000'000'000;
    const RestoreContext context{kept->bootIdentity, now, 3865, [](std::uint32_t address) { return address % 2 == 0; }};
    for (const auto& [port, record] : restoreKeptClients(*kept, context)) {
        if (port == 3865 || port == 0 || record.expiry < now || record.address % 2 != 0) std::abort();
    }
    return 0;
}
