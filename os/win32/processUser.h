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

// Whether a process of the user ownSid trusts a process of the user sid, the one at the other end
// of its pipe: SYSTEM or its own user. An SID that could not be read (empty) is nobody's.
bool trustedUser(const std::string& sid, const std::string& ownSid);

}  // namespace os::win32
