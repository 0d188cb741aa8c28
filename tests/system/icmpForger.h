#pragma once
// ICMP errors as another computer can forge them: from a raw socket in its namespace, quoting a
// UDP datagram that the hub is said to have sent. Linux matches such an error to the hub's
// socket by the quoted datagram alone.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

class Namespace;

struct IcmpKind {
    const char* name;
    std::uint8_t type;
    std::uint8_t code;
};

inline constexpr IcmpKind portUnreachable{"port unreachable", 3, 3};
// The errors that Linux queues on a UDP socket that asked for them, each failing its next send.
inline constexpr IcmpKind errorKinds[] = {
    portUnreachable,          {"host unreachable", 3, 1}, {"fragmentation needed", 3, 4},
    {"communication prohibited", 3, 13}, {"time exceeded", 11, 0}, {"parameter problem", 12, 0},
};

// The UDP datagram that an error says it met: addresses dotted, ports in host order.
struct QuotedDatagram {
    std::string source;
    std::uint16_t sourcePort = 0;
    std::string destination;
    std::uint16_t destinationPort = 0;
};

class IcmpForger {
public:
    // The raw socket belongs to the namespace, the computer that the errors come from. They carry
    // its own address as their source, or the one claimed (dotted), in an IP header of their own.
    explicit IcmpForger(const Namespace& inside, std::string claimedSource = "");
    ~IcmpForger();
    IcmpForger(const IcmpForger&) = delete;
    IcmpForger& operator=(const IcmpForger&) = delete;

    bool valid() const { return descriptor >= 0; }
    // One error to the address, quoting the datagram; false when the system refused to send it.
    bool send(const IcmpKind& kind, const std::string& to, const QuotedDatagram& quoted) const;
    // Errors of every kind, one after another, until stop is set or the time is up; yields how
    // many went out.
    std::size_t flood(const std::string& to, std::span<const QuotedDatagram> quoted, const std::atomic<bool>& stop,
                      std::chrono::milliseconds longest) const;

private:
    int descriptor = -1;
    std::string claimedSource;
};
