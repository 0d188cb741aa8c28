#include "os/event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace os {

// An eventfd stays readable while its counter is above zero: that is the signalled state.
Event::Event(bool initiallySet) : signalled(initiallySet) {
    handle.native = eventfd(initiallySet ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Event::~Event() {
    if (valid()) close(static_cast<int>(handle.native));
}

// The memory state changes first on set and last on reset, so that it is never set while the
// kernel's is not.
void Event::set() {
    const std::lock_guard lock(changing);
    signalled.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(static_cast<int>(handle.native), &one, sizeof one);
}

void Event::reset() {
    const std::lock_guard lock(changing);
    std::uint64_t count = 0;
    [[maybe_unused]] auto read = ::read(static_cast<int>(handle.native), &count, sizeof count);
    signalled.store(false, std::memory_order_release);
}

bool Event::wait(std::uint32_t timeoutMilliseconds) const {
    const Waitable self[] = {handle};
    return waitForAny(self, timeoutMilliseconds) == 0;
}

}  // namespace os
