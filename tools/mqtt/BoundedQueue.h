#pragma once
// A first-in, first-out queue of at most a given number of entries: a new entry that finds it
// full pushes out the oldest, and the entries so lost are counted.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

template <typename Entry>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t entryLimit) : limit(entryLimit) {}

    void push(Entry entry) {
        if (entries.size() >= limit) {
            entries.pop_front();
            ++dropped;
        }
        entries.push_back(std::move(entry));
    }
    bool empty() const { return entries.empty(); }
    std::size_t size() const { return entries.size(); }
    const Entry& front() const { return entries.front(); }
    void pop() { entries.pop_front(); }
    // The entries lost since the last call.
    std::uint64_t takeDropped() { return std::exchange(dropped, 0); }

private:
    const std::size_t limit;
    std::deque<Entry> entries;
    std::uint64_t dropped = 0;
};
