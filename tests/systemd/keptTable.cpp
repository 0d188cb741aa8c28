/*
 * Encodes a kept table holding a single client, stamped with the caller's boot identity, and
 * writes the raw bytes to standard output.
 */
#include "tests/systemd/keptTable.h"

#include <cstdio>

#include "hub/keptClients.h"
#include "xpl/address.h"

int writeKeptTable(const std::string& bootIdentity, const std::string& address, std::uint16_t port) {
    constexpr std::uint16_t intervalMinutes = 5;
    const os::Ticks now = os::systemTime();
    ClientRecord client;
    client.lastHeard = now;
    // Twice the 5-minute interval: the client expires 10 minutes after the table is written.
    client.expiry = now + 2 * intervalMinutes * os::ticksPerMinute;
    client.port = port;
    client.interval = intervalMinutes;
    client.address = xpl::parseAddress(address);
    const std::vector<std::uint8_t> bytes = encodeKeptClients(ClientTable{{port, client}}, bootIdentity);
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() ? 0 : 2;
}
