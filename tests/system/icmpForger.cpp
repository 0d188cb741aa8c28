#include "icmpForger.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <thread>

#include "network.h"

namespace {

std::uint16_t checksum(const std::uint8_t* bytes, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (length % 2 != 0) sum += static_cast<std::uint32_t>(bytes[length - 1] << 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

void put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

void putAddress(std::uint8_t* at, const std::string& dotted) {
    in_addr address{};
    inet_pton(AF_INET, dotted.c_str(), &address);
    std::memcpy(at, &address, sizeof address);
}

constexpr std::size_t icmpHeader = 8, ipHeader = 20, udpHeader = 8, payload = 8;
using Message = std::array<std::uint8_t, icmpHeader + ipHeader + udpHeader + payload>;

// The ICMP header, then the quoted datagram's IP header, its UDP header and the first bytes
// of its data, as a router or the destination's system would quote them.
Message compose(const IcmpKind& kind, const QuotedDatagram& quoted) {
    Message message{};
    message[0] = kind.type;
    message[1] = kind.code;
    if (kind.type == 3 && kind.code == 4) put16(&message[6], 576);  // the next hop's MTU
    std::uint8_t* ip = &message[icmpHeader];
    ip[0] = 0x45;
    put16(&ip[2], ipHeader + udpHeader + 100);
    ip[8] = 64;
    ip[9] = IPPROTO_UDP;
    putAddress(&ip[12], quoted.source);
    putAddress(&ip[16], quoted.destination);
    put16(&ip[10], checksum(ip, ipHeader));
    std::uint8_t* udp = ip + ipHeader;
    put16(&udp[0], quoted.sourcePort);
    put16(&udp[2], quoted.destinationPort);
    put16(&udp[4], udpHeader + 100);
    std::memcpy(udp + udpHeader, "xpl-cmnd", payload);
    put16(&message[2], checksum(message.data(), message.size()));
    return message;
}

// The IP header of an error that claims a source of the forger's choice; the system fills in its
// length, identification and checksum.
std::array<std::uint8_t, ipHeader> ipHeaderFrom(const std::string& source, const std::string& destination) {
    std::array<std::uint8_t, ipHeader> header{};
    header[0] = 0x45;
    header[8] = 64;
    header[9] = IPPROTO_ICMP;
    putAddress(&header[12], source);
    putAddress(&header[16], destination);
    return header;
}

}  // namespace

IcmpForger::IcmpForger(const Namespace& inside, std::string claimed) : claimedSource(std::move(claimed)) {
    // A socket belongs to the namespace of the thread that makes it.
    const int protocol = claimedSource.empty() ? IPPROTO_ICMP : IPPROTO_RAW;
    std::thread([&] {
        if (inside.enter()) descriptor = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, protocol);
    }).join();
}

IcmpForger::~IcmpForger() {
    if (descriptor >= 0) close(descriptor);
}

bool IcmpForger::send(const IcmpKind& kind, const std::string& to, const QuotedDatagram& quoted) const {
    const Message message = compose(kind, quoted);
    std::array<std::uint8_t, ipHeader + std::tuple_size_v<Message>> packet{};
    std::size_t length = 0;
    if (!claimedSource.empty()) {
        const auto header = ipHeaderFrom(claimedSource, to);
        std::memcpy(packet.data(), header.data(), header.size());
        length = header.size();
    }
    std::memcpy(packet.data() + length, message.data(), message.size());
    length += message.size();
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    inet_pton(AF_INET, to.c_str(), &destination.sin_addr);
    return sendto(descriptor, packet.data(), length, 0, reinterpret_cast<const sockaddr*>(&destination),
                  sizeof destination) == static_cast<ssize_t>(length);
}

std::size_t IcmpForger::flood(const std::string& to, std::span<const QuotedDatagram> quoted,
                              const std::atomic<bool>& stop, std::chrono::milliseconds longest) const {
    const auto deadline = std::chrono::steady_clock::now() + longest;
    std::size_t sent = 0;
    for (std::size_t round = 0; !stop && std::chrono::steady_clock::now() < deadline; ++round) {
        for (const IcmpKind& kind : errorKinds) sent += send(kind, to, quoted[round % quoted.size()]) ? 1 : 0;
    }
    return sent;
}
