#pragma once
// Wall-clock time and sleeping, replaceable by tests.

#include <cstdint>

namespace os {

// 100-nanosecond ticks since 1 January 1601 UTC.
using Ticks = std::int64_t;
inline constexpr Ticks ticksPerSecond = 10'000'000;
inline constexpr Ticks ticksPerMinute = 600'000'000;
// 1 January 1970 UTC, where the standard library's clocks start.
inline constexpr Ticks unixEpochTicks = 116'444'736'000'000'000;

Ticks systemTime();
void sleepMilliseconds(std::uint32_t milliseconds);

// Tests stand in for the clock or the sleep; nullptr restores the system's own.
using SystemTimeSource = Ticks (*)();
using Sleeper = void (*)(std::uint32_t milliseconds);
void replaceSystemTime(SystemTimeSource source);
void replaceSleep(Sleeper sleeper);

namespace native {
Ticks systemTime();
void sleepMilliseconds(std::uint32_t milliseconds);
}  // namespace native

}  // namespace os
