/*
 * Looks up this computer's own host name through Winsock, which must have been started, and
 * collects the IPv4 addresses it resolves to.
 */
#include <winsock2.h>

#include <cstring>

#include "os/socket.h"

namespace os::native {

namespace {
constexpr int hostNameCapacity = 80;
}  // namespace

bool hostAddresses(std::vector<std::uint32_t>* addresses) {
    addresses->clear();
    char hostName[hostNameCapacity] = {};
    if (gethostname(hostName, hostNameCapacity) != 0) return false;
    const hostent* host = gethostbyname(hostName);
    if (!host) return false;
    if (host->h_addrtype != AF_INET) return true;
    for (char** entry = host->h_addr_list; *entry; ++entry) {
        std::uint32_t address = 0;
        // The entry points to raw bytes in network order, in storage that Winsock owns, so they
        // are copied out unchanged.
        std::memcpy(&address, *entry, sizeof address);
        addresses->push_back(address);
    }
    return true;
}

}  // namespace os::native

namespace os {

bool isLoopbackAddress(std::uint32_t address) { return address == htonl(INADDR_LOOPBACK); }

}  // namespace os
