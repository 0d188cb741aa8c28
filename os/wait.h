#pragma once
// Waiting for the first of several waitables: events, or a socket's readiness to be read.

#include <cstddef>
#include <cstdint>
#include <span>

namespace os {

// A native waitable: a HANDLE on Windows, a file descriptor that turns readable on POSIX.
struct Waitable {
    std::intptr_t native = -1;

    bool valid() const { return native != -1; }
};

inline constexpr std::uint32_t infiniteWait = 0xFFFFFFFF;
// The most waitables one wait takes; a wait needs no memory beyond its stack.
inline constexpr std::size_t maxWaitables = 8;
inline constexpr int waitTimedOut = -1;
inline constexpr int waitFailed = -2;

// Waits until one of the waitables is signalled, for at most timeoutMilliseconds
// (infiniteWait: no limit). Yields the index of the signalled one, the lowest index
// when several are, or waitTimedOut / waitFailed. An invalid waitable, or more than
// maxWaitables, makes the wait fail.
int waitForAny(std::span<const Waitable> waitables, std::uint32_t timeoutMilliseconds);

}  // namespace os
