#include "os/clock.h"

#include <time.h>

namespace os::native {

// A 32-bit time_t ends in January 2038, within the life of a home hub: 32-bit builds ask glibc
// for the 64-bit one (_TIME_BITS=64).
static_assert(sizeof(time_t) >= 8, "the clock needs a 64-bit time_t");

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
