#pragma once
// Counts kept by one thread and read by others: the writer adds with a plain load and store, as
// no other thread writes, so counting costs no locked instruction and no system call.

#include <atomic>
#include <cstdint>

namespace xpl {

class Counter {
public:
    void add(std::uint64_t amount = 1) { value.store(value.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed); }
    std::uint64_t read() const { return value.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> value{0};
};

// What the UDP transport counts of its traffic, for as long as whoever gave it lives.
struct TrafficCounters {
    Counter datagramsReceived;
    Counter oversizedDropped;
    Counter unreadableDropped;
    Counter unlistedSenderDropped;
    Counter copiesSent;
    Counter copiesFailed;
    Counter reconnections;
    // Reports of undelivered copies that the system did not make itself: read and set aside.
    Counter errorReportsIgnored;
};

}  // namespace xpl
