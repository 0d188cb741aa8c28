#pragma once
// The name of this computer.

#include <string>

namespace os {

// The computer's name as the system gives it; empty when it cannot be found.
std::string hostName();

}  // namespace os
