#include "os/posix/receiveBinding.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "os/socket.h"

namespace os::posix {

namespace {

// The device that holds the address. An address's label (lo:1) names its device before the
// colon. A loopback address that no device names (Debian's 127.0.1.1) is the loopback device's,
// which takes in all of 127.0.0.0/8.
std::optional<std::string> interfaceHolding(std::uint32_t address) {
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) return std::nullopt;
    std::optional<std::string> holder;
    std::optional<std::string> loopback;
    for (const ifaddrs* entry = interfaces; entry && !holder; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        const std::string label = entry->ifa_name;
        const std::string device = label.substr(0, label.find(':'));
        if (reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == address) holder = device;
        if ((entry->ifa_flags & IFF_LOOPBACK) != 0 && !loopback) loopback = device;
    }
    freeifaddrs(interfaces);
    if (!holder && isLoopbackAddress(address)) return loopback;
    return holder;
}

// The device the socket is tied to; empty for none, or when the tie cannot be read (errno says why).
std::string tiedInterface(int descriptor) {
    char name[IFNAMSIZ] = {};
    socklen_t length = sizeof name;
    if (getsockopt(descriptor, SOL_SOCKET, SO_BINDTODEVICE, name, &length) != 0) return "";
    return std::string(name, strnlen(name, length));
}

// Tying a socket anew takes CAP_NET_RAW: the next port of a search keeps the tie it has.
bool tieTo(int descriptor, const std::string& device) {
    const auto length = static_cast<socklen_t>(device.size());
    return tiedInterface(descriptor) == device ||
           setsockopt(descriptor, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(), length) == 0;
}

}  // namespace

bool isBoundForReceiving(int descriptor, std::uint32_t address, std::uint16_t port) {
    int type = 0;
    socklen_t typeLength = sizeof type;
    sockaddr_in bound{};
    socklen_t boundLength = sizeof bound;
    if (getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM ||
        getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0 ||
        bound.sin_family != AF_INET || bound.sin_addr.s_addr != INADDR_ANY || ntohs(bound.sin_port) != port) {
        return false;
    }
    if (address == INADDR_ANY) return tiedInterface(descriptor).empty();
    const std::optional<std::string> device = interfaceHolding(address);
    return device && tiedInterface(descriptor) == *device;
}

}  // namespace os::posix

namespace os::native {

// A socket bound to the address itself would hear no broadcast at all.
bool bindReceiveSocket(Socket socket, std::uint32_t address, std::uint16_t port) {
    if (address == INADDR_ANY) return bindSocket(socket, INADDR_ANY, port);
    const std::optional<std::string> device = posix::interfaceHolding(address);
    if (!device) {
        errno = EADDRNOTAVAIL;
        return false;
    }
    return posix::tieTo(static_cast<int>(socket), *device) && bindSocket(socket, INADDR_ANY, port);
}

// A tie names a device by its index: a device removed and made again, under its old name too, is
// another, and the tie to the one removed can no longer be read (ENODEV). A tie that cannot be
// read for another reason (QEMU's user mode reads none) tells nothing.
bool receiveBindingIsStale(Socket socket, std::uint32_t address) {
    if (address == INADDR_ANY) return false;
    const std::optional<std::string> holder = posix::interfaceHolding(address);
    if (!holder) return false;
    errno = 0;
    const std::string tie = posix::tiedInterface(static_cast<int>(socket));
    return tie.empty() ? errno == ENODEV : tie != *holder;
}

}  // namespace os::native
