#include "os/clock.h"

#include <time.h>

namespace os::native {

Ticks systemTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return unixEpochTicks + now.tv_sec * ticksPerSecond + now.tv_nsec / 100;
}

void sleepMilliseconds(std::uint32_t milliseconds) {
    timespec pause{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

}  // namespace os::native
