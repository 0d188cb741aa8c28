#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "os/socket.h"

namespace os::native {

// The interfaces, not the host name: on Debian the host name resolves to a loopback address,
// which would hide the addresses that clients on this computer announce.
bool hostAddresses(std::vector<std::uint32_t>* addresses) {
    addresses->clear();
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) return false;
    for (const ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
            addresses->push_back(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        }
    }
    freeifaddrs(interfaces);
    return true;
}

}  // namespace os::native

namespace os {

bool isLoopbackAddress(std::uint32_t address) { return (ntohl(address) >> 24) == 127; }

}  // namespace os
