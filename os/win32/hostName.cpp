#include "os/hostName.h"

#include <windows.h>

namespace os {

// The NetBIOS name, which needs no socket library, unlike gethostname.
std::string hostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size)) return {};
    return std::string(name, size);
}

}  // namespace os
