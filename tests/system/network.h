#pragma once
// Test networks: named network namespaces joined by a veth pair, and UDP sockets of xPL clients.

#include <cstdint>
#include <optional>
#include <string>

// A network namespace of the test's own; deleted with the object.
class Namespace {
public:
    explicit Namespace(std::string namespaceName);
    ~Namespace();
    Namespace(const Namespace&) = delete;
    Namespace& operator=(const Namespace&) = delete;

    const std::string& name() const { return nsName; }
    // Makes the calling thread (or a child before exec) join the namespace.
    bool enter() const;

private:
    std::string nsName;
    int descriptor = -1;
};

// Runs a fixed command line of the test's own; true when it exits 0.
bool runCommand(const std::string& commandLine);

// Two namespaces joined by a veth pair: "hub" with 192.0.2.1/24, "peer" with 192.0.2.2/24,
// loopback up in both.
struct TwoComputers {
    TwoComputers();
    Namespace hub;
    Namespace peer;
    bool ready = false;
};

// A further network of the hub's namespace: a veth link, its end in the hub named hubLink, to a
// namespace of its own that stands for a computer on that network. Addresses with their prefix
// ("198.51.100.20/24").
struct Network {
    Network(const Namespace& hub, const std::string& hubLink, const std::string& hubAddress,
            const std::string& peerAddress);
    Namespace peer;
    bool ready = false;
};

struct Datagram {
    std::string bytes;
    std::string sender;
    std::int64_t arrivalNanoseconds = 0;  // the kernel's receive time
};

// An xPL client's socket, bound to address and port (0: any free port), optionally inside a
// namespace; it may send broadcasts.
class UdpClient {
public:
    UdpClient(const std::string& address, std::uint16_t port, const Namespace* inside = nullptr);
    ~UdpClient();
    UdpClient(const UdpClient&) = delete;
    UdpClient& operator=(const UdpClient&) = delete;

    std::uint16_t port() const { return boundPort; }
    void sendTo(const std::string& bytes, const std::string& address, std::uint16_t toPort) const;
    std::optional<Datagram> receive(int timeoutMilliseconds) const;

private:
    int descriptor = -1;
    std::uint16_t boundPort = 0;
};
