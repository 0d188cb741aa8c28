// News of interfaces and addresses from the kernel's routing netlink.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "os/socket.h"

namespace os::native {

namespace {

// Messages taken in one call; what remains keeps the watch signalled for the next one.
constexpr int takeLimit = 64;

}  // namespace

Waitable watchAddressChanges() {
    const int watch = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (watch < 0) return {};
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (bind(watch, reinterpret_cast<const sockaddr*>(&groups), sizeof groups) != 0) {
        close(watch);
        return {};
    }
    return Waitable{watch};
}

// A full queue (ENOBUFS) lost news, which the caller's fresh look makes up for.
void takeAddressChanges(Waitable watch) {
    char message[8192];
    for (int taken = 0; taken < takeLimit; ++taken) {
        if (recv(static_cast<int>(watch.native), message, sizeof message, MSG_DONTWAIT) < 0 && errno != ENOBUFS) return;
    }
}

void stopWatchingAddressChanges(Waitable watch) { close(static_cast<int>(watch.native)); }

}  // namespace os::native
