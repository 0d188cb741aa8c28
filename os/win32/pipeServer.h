#pragma once
// Who serves a pipe, as its client sees it. The client trusts SYSTEM (the hub as a service) and its
// own user, as a POSIX client trusts root and its own user: a pipe that another user made first
// never gets its request.

#include <windows.h>

#include <string>

namespace os::win32 {

// Whether a process running as serverSid may serve a client running as clientSid; an SID that
// could not be read (empty) is nobody's.
bool mayServe(const std::string& serverSid, const std::string& clientSid);

// Whether the process serving the connected pipe runs as a user that may serve this process.
bool servedByTrustedUser(HANDLE pipe);

}  // namespace os::win32
