/*
 * Joins the two 32-bit halves of a FILETIME, 100-nanosecond units since 1601, into one tick count,
 * and sleeps.
 */
#include "os/clock.h"

#include <windows.h>

namespace os::native {

Ticks systemTime() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return static_cast<Ticks>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

void sleepMilliseconds(std::uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace os::native
