/*
 * Builds small virtual networks by running the `ip` and `sysctl` tools through the shell, and
 * opens UDP sockets inside them. A namespace must exist before links join it, and links must be up
 * before traffic flows. Failed namespaces and links are only remembered, in the descriptor or a
 * ready flag, while sockets and sysctl changes throw. Destructors undo the set-up, so an object
 * that relies on a namespace should go before it does.
 */
#include "network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

Namespace::Namespace(std::string namespaceName) : nsName(std::move(namespaceName)) {
    // Adding a name that already exists fails, so a leftover is deleted first; usually there is
    // none, hence the ignored result.
    runCommand("ip netns del " + nsName + " 2>/dev/null");
    // Loopback starts down in a new namespace. If either command fails, descriptor stays -1 and
    // enter() returns false.
    if (runCommand("ip netns add " + nsName) && runCommand("ip -n " + nsName + " link set lo up")) {
        descriptor = open(("/var/run/netns/" + nsName).c_str(), O_RDONLY | O_CLOEXEC);
    }
}

Namespace::~Namespace() {
    if (descriptor >= 0) close(descriptor);
    runCommand("ip netns del " + nsName + " 2>/dev/null");
}

bool Namespace::enter() const { return descriptor >= 0 && setns(descriptor, CLONE_NEWNET) == 0; }

bool runCommand(const std::string& commandLine) { return std::system(commandLine.c_str()) == 0; }

bool linkNamespaces(const Namespace& hub, const std::string& hubLink, const std::string& hubAddress,
                    const Namespace& peer, const std::string& peerAddress) {
    const std::string& a = hub.name();
    const std::string& b = peer.name();
    // The link comes first because the later commands name its ends, and && stops at the first
    // failure. The peer's end has the fixed name veth1, so a peer namespace takes one such link,
    // while a hub takes several under different hubLink names.
    return runCommand("ip -n " + a + " link add " + hubLink + " type veth peer name veth1 netns " + b) &&
           runCommand("ip -n " + a + " addr add " + hubAddress + " dev " + hubLink) &&
           runCommand("ip -n " + b + " addr add " + peerAddress + " dev veth1") &&
           runCommand("ip -n " + a + " link set " + hubLink + " up") && runCommand("ip -n " + b + " link set veth1 up");
}

SourcesLetIn::SourcesLetIn(const Namespace& inside, const std::string& link) : namespaceName(inside.name()) {
    const std::pair<const char*, const char*> lax[] = {{"accept_local", "1"}, {"route_localnet", "1"}, {"rp_filter", "0"}};
    // Both levels are set because the kernel applies the larger rp_filter of "all" and the device:
    // 0 on the link alone would not switch the check off.
    for (const std::string device : {"all", link.c_str()}) {
        for (const auto& [name, value] : lax) {
            const std::string key = "net.ipv4.conf." + device + "." + name;
            const std::string command = "ip netns exec " + namespaceName + " sysctl -n " + key;
            FILE* reading = popen(command.c_str(), "r");
            char before[32] = {};
            // popen succeeds even when the command it starts fails, so a missing line of output is
            // what reveals an unreadable key.
            const bool read = reading && std::fgets(before, sizeof before, reading);
            if (reading) pclose(reading);
            if (!read) throw std::runtime_error("cannot read " + key);
            // The old value is taken before the write below and loses its newline: "1\n" is kept
            // as "1".
            kept.emplace_back(key, std::string(before, std::strcspn(before, "\n")));
            if (!set(key, value)) throw std::runtime_error("cannot set " + key);
        }
    }
}

SourcesLetIn::~SourcesLetIn() {
    // Works by namespace name, so the namespace must still exist here.
    for (const auto& [key, value] : kept) set(key, value);
}

bool SourcesLetIn::set(const std::string& key, const std::string& value) const {
    return runCommand("ip netns exec " + namespaceName + " sysctl -qw " + key + "=" + value);
}

TwoComputers::TwoComputers()
    : hub("kelbrin-hub-" + std::to_string(getpid())), peer("kelbrin-peer-" + std::to_string(getpid())) {
    ready = linkNamespaces(hub, "veth0", "192.0.2.1/24", peer, "192.0.2.2/24");
}

Network::Network(const Namespace& hub, const std::string& hubLink, const std::string& hubAddress,
                 const std::string& peerAddress)
    : peer(hub.name() + "-" + hubLink) {
    ready = linkNamespaces(hub, hubLink, hubAddress, peer, peerAddress);
}

UdpClient::UdpClient(const std::string& address, std::uint16_t port, const Namespace* inside) {
    // A socket belongs to the namespace of the thread that makes it.
    auto make = [&] {
        if (inside && !inside->enter()) return;
        descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    };
    if (inside) {
        // A short-lived thread enters the namespace, so the caller stays in its own. The join
        // ensures descriptor is set before it is checked; a failed enter() leaves it -1.
        std::thread(make).join();
    } else {
        make();
    }
    if (descriptor < 0) throw std::runtime_error("no socket");
    const int on = 1;
    // Makes the kernel attach the arrival time that receive() looks for.
    setsockopt(descriptor, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    setsockopt(descriptor, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    if (bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        throw std::runtime_error("cannot bind " + address + ":" + std::to_string(port));
    }
    // With port 0 the kernel chooses one at bind, so the actual number is read back.
    socklen_t length = sizeof local;
    getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length);
    boundPort = ntohs(local.sin_port);
}

UdpClient::~UdpClient() {
    if (descriptor >= 0) close(descriptor);
}

void UdpClient::sendTo(const std::string& bytes, const std::string& address, std::uint16_t toPort) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(toPort);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    sendto(descriptor, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

std::optional<Datagram> UdpClient::receive(int timeoutMilliseconds) const {
    pollfd waiting{descriptor, POLLIN, 0};
    // A time-out gives 0 and an error -1, both reported as no datagram. A time-out of 0 only looks
    // at what already waits.
    if (poll(&waiting, 1, timeoutMilliseconds) != 1) return std::nullopt;
    char buffer[4096];
    char control[256];
    sockaddr_in from{};
    iovec vector{buffer, sizeof buffer};
    msghdr header{};
    header.msg_name = &from;
    header.msg_namelen = sizeof from;
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t length = recvmsg(descriptor, &header, 0);
    // Length 0 is a valid, empty datagram, so only negative values count as failure.
    if (length < 0) return std::nullopt;
    Datagram datagram{std::string(buffer, static_cast<std::size_t>(length)), inet_ntoa(from.sin_addr), 0};
    for (cmsghdr* item = CMSG_FIRSTHDR(&header); item; item = CMSG_NXTHDR(&header, item)) {
        if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp{};
            // Copied rather than cast, since the control data need not be aligned for a timespec.
            std::memcpy(&stamp, CMSG_DATA(item), sizeof stamp);
            // 2 s and 5 ns become 2000000005. Without a timestamp item the field stays 0.
            datagram.arrivalNanoseconds = stamp.tv_sec * 1'000'000'000LL + stamp.tv_nsec;
        }
    }
    return datagram;
}
