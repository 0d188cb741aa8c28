#pragma once
// The user a process runs as.

#include <windows.h>

#include <string>

namespace os::win32 {

// The user of the process's token as an SID string ("S-1-5-21-..."), or empty when it cannot be
// read.
std::string processUserSid(HANDLE process);

}  // namespace os::win32
