/*
 * Polls a set of descriptors and returns the index of one that is ready, or a code for time-out or
 * failure. The start is taken once, so a wait that signals interrupt resumes with only the time
 * left.
 */
#include "os/wait.h"

#include <poll.h>

#include <cerrno>
#include <array>
#include <chrono>

namespace os {

namespace {

int remainingMilliseconds(std::uint32_t timeout, std::chrono::steady_clock::time_point start) {
    if (timeout == infiniteWait) return -1;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start).count();
    // Of 500 ms, 120 elapsed leave 380; from 500 on the result is 0, and poll looks once without
    // blocking.
    return elapsed >= timeout ? 0 : static_cast<int>(timeout - elapsed);
}

}  // namespace

// The descriptors live on the stack: a wait allocates nothing.
int waitForAny(std::span<const Waitable> waitables, std::uint32_t timeoutMilliseconds) {
    if (waitables.size() > maxWaitables) return waitFailed;
    std::array<pollfd, maxWaitables> fds{};
    for (std::size_t i = 0; i < waitables.size(); ++i) {
        if (!waitables[i].valid()) return waitFailed;
        fds[i] = {static_cast<int>(waitables[i].native), POLLIN, 0};
    }
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const int ready = poll(fds.data(), waitables.size(), remainingMilliseconds(timeoutMilliseconds, start));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return waitFailed;
        if (ready == 0) return waitTimedOut;
        // The lowest index wins when several are ready, so the caller's order is a priority.
        for (std::size_t i = 0; i < waitables.size(); ++i) {
            if (fds[i].revents & POLLNVAL) return waitFailed;
            if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) return static_cast<int>(i);
        }
    }
}

}  // namespace os
