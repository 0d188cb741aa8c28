// The kept client table as a hub that starts again reads it: bytes from a store or a file that
// anyone may have changed. A table read back writes out as the same bytes, and only clients that
// the rules allow are restored from it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "hub/keptClients.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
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
