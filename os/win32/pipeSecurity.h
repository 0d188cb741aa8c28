#pragma once
// The security of the hub's pipes: full access for SYSTEM, the Administrators and the user the hub
// runs as, no one else, and nothing inherited from the defaults of the pipe file system (which would
// let Everyone read).

#include <windows.h>

namespace os::win32 {

class PipeSecurity {
public:
    PipeSecurity();
    ~PipeSecurity();
    PipeSecurity(const PipeSecurity&) = delete;
    PipeSecurity& operator=(const PipeSecurity&) = delete;

    // Null when the descriptor could not be made; no pipe is made without it.
    SECURITY_ATTRIBUTES* attributes();

private:
    SECURITY_ATTRIBUTES security{};
};

}  // namespace os::win32
