#pragma once
// Facts about the running program.

#include <string>

namespace os {

// Full path of the running program file; empty when it cannot be found.
std::string programPath();

}  // namespace os
