#pragma once
// Who is at the other end of a pipe. Each end trusts SYSTEM (the hub as a service) and its own
// user, as a POSIX end trusts root and its own user: a pipe that another user made first never gets
// a client's request, and the hub tells the users of its clients apart.

#include <windows.h>

#include "os/localChannel.h"

namespace os::win32 {

// The user of the process at the other end of the connected pipe: the client's for the server's
// instance, the server's for the client's handle.
ChannelPeer pipePeer(HANDLE pipe);

}  // namespace os::win32
