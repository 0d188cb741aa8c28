#include "tests/systemd/keptTable.h"

#include <cstdio>
#include <fstream>

#include "hub/keptClients.h"
#include "xpl/address.h"

namespace {

// The kernel's boot id, as the hub reads it: the text without its line end.
std::string bootIdentity() {
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string text;
    std::getline(file, text);
    return text;
}

}  // namespace

int writeKeptTable(const std::string& address, std::uint16_t port) {
    const std::string boot = bootIdentity();
    if (boot.empty()) {
        std::fprintf(stderr, "restartProbe: no boot id\n");
        return 2;
    }
    constexpr std::uint16_t intervalMinutes = 5;
    const os::Ticks now = os::systemTime();
    ClientRecord client;
    client.lastHeard = now;
    client.expiry = now + 2 * intervalMinutes * os::ticksPerMinute;
    client.port = port;
    client.interval = intervalMinutes;
    client.address = xpl::parseAddress(address);
    const std::vector<std::uint8_t> bytes = encodeKeptClients(ClientTable{{port, client}}, boot);
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() ? 0 : 2;
}
