#pragma once
// Facts about the running program.

#include <cstdint>
#include <string>

namespace os {

// Full path of the running program file; empty when it cannot be found.
std::string programPath();

// The running process's identifier.
std::uint32_t processId();

}  // namespace os
