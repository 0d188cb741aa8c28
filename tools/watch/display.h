#pragma once
// How kelbrin-watch shows a received message. Nothing that came from the network reaches the
// terminal as it came: a terminal would act on its control characters.

#include <string>
#include <string_view>

#include "os/clock.h"
#include "xpl/xplMsg.h"

// What a message was received with.
struct Arrival {
    os::Ticks time = 0;
    std::uint32_t sender = 0;  // the sender's address, network byte order
};

// The time in UTC, ISO 8601 with milliseconds: 2024-05-01T12:00:00.123Z.
std::string timeText(os::Ticks time);

// One block for a person: the arrival, the header, the schema, then one line per value, and a
// blank line after it.
std::string readableBlock(const xpl::xplMsg& message, const Arrival& arrival);

// One JSON object on one line of ASCII: non-ASCII characters and control characters are
// escaped, and bytes that are no UTF-8 read as U+FFFD.
std::string jsonLine(const xpl::xplMsg& message, const Arrival& arrival);
