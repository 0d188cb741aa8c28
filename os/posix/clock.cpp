#include "os/clock.h"

#include <time.h>

namespace os::native {

namespace {
constexpr Ticks secondsFrom1601To1970 = 11'644'473'600;
}  // namespace

Ticks systemTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return (now.tv_sec + secondsFrom1601To1970) * ticksPerSecond + now.tv_nsec / 100;
}

void sleepMilliseconds(std::uint32_t milliseconds) {
    timespec pause{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

}  // namespace os::native
