#pragma once
// Test networks: named network namespaces joined by a veth pair, and UDP sockets of xPL clients.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// A veth link from the hub's namespace, its end there named hubLink, to veth1 in the peer's, each
// end with its address and prefix ("198.51.100.20/24") and up; true when it stands.
bool linkNamespaces(const Namespace& hub, const std::string& hubLink, const std::string& hubAddress,
                    const Namespace& peer, const std::string& peerAddress);

// The sysctls of a namespace's link set, while the object lives, as some routing set-ups set them:
// it takes in packets that claim one of the namespace's own addresses (accept_local) or a
// loopback one (route_localnet) as their source, and checks no reverse path.
class SourcesLetIn {
public:
    SourcesLetIn(const Namespace& inside, const std::string& link);
    ~SourcesLetIn();
    SourcesLetIn(const SourcesLetIn&) = delete;
    SourcesLetIn& operator=(const SourcesLetIn&) = delete;

private:
    bool set(const std::string& key, const std::string& value) const;

    std::string namespaceName;
    std::vector<std::pair<std::string, std::string>> kept;  // each key with its value before
};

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
