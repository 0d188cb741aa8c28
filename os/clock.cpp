/*
 * Passes each request for the time or a sleep to the replacement set for it, or to the platform's
 * native version while that pointer is null.
 */
#include "os/clock.h"

namespace os {

namespace {
SystemTimeSource timeSource = nullptr;
Sleeper sleeper = nullptr;
}  // namespace

Ticks systemTime() { return timeSource ? timeSource() : native::systemTime(); }

void sleepMilliseconds(std::uint32_t milliseconds) {
    if (sleeper) {
        sleeper(milliseconds);
    } else {
        native::sleepMilliseconds(milliseconds);
    }
}

void replaceSystemTime(SystemTimeSource source) { timeSource = source; }
void replaceSleep(Sleeper replacement) { sleeper = replacement; }

}  // namespace os
