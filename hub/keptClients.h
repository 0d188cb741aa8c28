#pragma once
// The client table as it outlives the hub's process: its encoding, and the rules by which a hub
// that starts again takes it back.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hub/ClientTable.h"
#include "os/clock.h"

// Bytes as kept: "KLBC", the version, the boot, the entries, and a checksum over all of them.
inline constexpr std::uint16_t keptClientsVersion = 1;

struct KeptClients {
    std::string bootIdentity;
    std::vector<ClientRecord> clients;
};

// The checksum that ends the bytes, over all that come before it (FNV-1a, little-endian).
std::uint32_t keptClientsChecksum(std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> encodeKeptClients(const ClientTable& clients, std::string_view bootIdentity);
// None when the bytes are short, corrupt, of another version, or name the ports out of order or one
// twice: a table is taken whole or not at all.
std::optional<KeptClients> decodeKeptClients(std::span<const std::uint8_t> bytes);

// What a starting hub checks each kept client against.
struct RestoreContext {
    std::string_view bootIdentity;
    os::Ticks now = 0;
    std::uint16_t hubPort = 0;
    std::function<bool(std::uint32_t address)> isLocalAddress;
};

// The kept clients that may be served again: from this boot, not yet expired (and not due later
// than their interval allows), at an address of this computer and at a port other than the hub's.
// Each keeps its time of expiry.
ClientTable restoreKeptClients(const KeptClients& kept, const RestoreContext& context);
