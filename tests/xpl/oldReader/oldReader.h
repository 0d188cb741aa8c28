#pragma once
// The message reader as it was before the one-pass reader, kept in the test tree only for the
// differential test: its scan as it stood, and the fields of its message set as its builder set
// them, through the message's own setters.

#include <cstddef>
#include <optional>

#include "xpl/xplMsg.h"

namespace oldreader {

struct Reading {
    xpl::xplMsg* message;  // released by the caller
    std::size_t held;      // the bytes of the text that the message held
};

// What the old reader made of a zero-terminated text, or nothing when it refused the text.
std::optional<Reading> read(const char* text);

}  // namespace oldreader
