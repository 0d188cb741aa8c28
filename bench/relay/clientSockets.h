#pragma once
// The run's xPL clients: one UDP socket each on 127.0.0.1, announced to the relay by a heartbeat.

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// One datagram a client received.
struct Copy {
    std::uint32_t client = 0;
    std::string_view bytes;
    bool truncated = false;  // longer than any xPL message may be
    std::int64_t arrivalNanoseconds = 0;  // the kernel's receive time, CLOCK_REALTIME
};

class ClientSockets {
public:
    explicit ClientSockets(std::uint32_t count);  // throws when a socket cannot be made
    ~ClientSockets();
    ClientSockets(const ClientSockets&) = delete;
    ClientSockets& operator=(const ClientSockets&) = delete;

    std::uint32_t count() const { return static_cast<std::uint32_t>(sockets.size()); }
    std::uint16_t port(std::uint32_t client) const;
    // Announces each client in turn, again each second, until the relay sends its heartbeat back to
    // it; false when one is still unheard after the time-out.
    bool registerAll(double timeoutSeconds);
    // Discards what arrives until nothing has come for quietMilliseconds, or the time-out passed.
    void drain(int quietMilliseconds, double timeoutSeconds);
    // Waits at most timeoutMilliseconds for copies and hands each one that has arrived to take;
    // false when nothing arrived.
    bool receive(int timeoutMilliseconds, const std::function<void(const Copy&)>& take);

private:
    static constexpr std::size_t batchSize = 64;
    static constexpr std::size_t bufferSize = 2048;  // one more than the longest xPL message

    bool registerOne(std::uint32_t client, double timeoutSeconds);
    void receiveBatch(std::uint32_t client, const std::function<void(const Copy&)>& take);

    std::vector<int> sockets;
    std::vector<std::string> heartbeats;
    int readiness = -1;  // epoll over the sockets
    std::vector<std::array<char, bufferSize>> buffers{batchSize};
    std::vector<std::array<char, CMSG_SPACE(sizeof(timespec))>> controls{batchSize};
};
