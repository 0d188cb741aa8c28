#pragma once
// The user a process runs as, and SIDs as text.

#include <windows.h>

#include <string>

namespace os::win32 {

// The user of the process's token as an SID string ("S-1-5-21-..."), or empty when it cannot be
// read.
std::string processUserSid(HANDLE process);

// "S-1-5-32-544" for the Administrators; empty when it is no SID.
std::string sidText(PSID sid);

}  // namespace os::win32
