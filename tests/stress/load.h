#pragma once
// The load of a stress scenario: senders that send a list of datagrams round and round at full
// speed, and a collector that takes every copy the registered clients receive.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/relay/clientSockets.h"

// Threads that each send the datagrams in turn, as fast as the kernel takes them, to the hub's
// port at address, until stopped or until the time is up.
class Senders {
public:
    Senders(unsigned threads, std::vector<std::string> datagrams, double seconds, const std::string& address = "127.0.0.1");
    ~Senders();
    Senders(const Senders&) = delete;
    Senders& operator=(const Senders&) = delete;

    // Waits for the threads' time to end, or stops them now, and yields how many datagrams they sent.
    std::uint64_t finish();
    std::uint64_t stop();
    std::uint64_t sent() const { return count; }

private:
    void send(int socket);

    std::vector<std::string> list;
    std::string to;
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> count{0};
    std::chrono::steady_clock::time_point deadline;
    std::vector<std::thread> threads;
};

// Takes every copy that reaches the clients on a thread of its own, counts them, hands each to
// inspect, and notes which clients received an awaited text.
class CopyCollector {
public:
    explicit CopyCollector(ClientSockets& clientSockets, std::function<void(const Copy&)> inspect = {});
    ~CopyCollector();
    CopyCollector(const CopyCollector&) = delete;
    CopyCollector& operator=(const CopyCollector&) = delete;

    std::uint64_t copies() const { return count; }
    // Sends the text by send, again each second, until every client received it unchanged; false
    // when one has not within the time-out.
    bool reachesEveryClient(const std::string& text, const std::function<void()>& send, double timeoutSeconds);
    // How many clients received the text last awaited.
    std::size_t clientsReached();

private:
    void collect();
    void take(const Copy& copy);
    bool everyClientHasIt();

    ClientSockets& clients;
    std::function<void(const Copy&)> inspectCopy;
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> count{0};
    std::mutex awaitedLock;
    std::string awaited;
    std::vector<bool> arrived;
    std::thread worker;
};

// A socket bound to 127.0.0.1 that sends one datagram to the hub.
void sendOnce(const std::string& bytes, const std::string& address = "127.0.0.1");
