#pragma once
// The messages of the measured phase: valid xPL commands that carry their sequence number and the
// time they were sent, so that each copy names the message it is a copy of.

#include <cstdint>
#include <string>
#include <string_view>

std::string numberedMessage(std::uint64_t sequence, std::int64_t sentNanoseconds);
// The number after "seq=" in a copy; false when the copy holds none.
bool readSequence(std::string_view bytes, std::uint64_t& sequence);
