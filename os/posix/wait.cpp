#include "os/wait.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace os {

namespace {

int remainingMilliseconds(std::uint32_t timeout, std::chrono::steady_clock::time_point start) {
    if (timeout == infiniteWait) return -1;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start).count();
    return elapsed >= timeout ? 0 : static_cast<int>(timeout - elapsed);
}

}  // namespace

int waitForAny(std::span<const Waitable> waitables, std::uint32_t timeoutMilliseconds) {
    std::vector<pollfd> fds;
    for (const auto& waitable : waitables) {
        if (!waitable.valid()) return waitFailed;
        fds.push_back({static_cast<int>(waitable.native), POLLIN, 0});
    }
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const int ready = poll(fds.data(), fds.size(), remainingMilliseconds(timeoutMilliseconds, start));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return waitFailed;
        if (ready == 0) return waitTimedOut;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents & POLLNVAL) return waitFailed;
            if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) return static_cast<int>(i);
        }
    }
}

}  // namespace os
