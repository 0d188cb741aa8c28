#include "os/process.h"

#include <windows.h>

namespace os {

std::string programPath() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(GetModuleHandleA(nullptr), path, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::string(path, length) : std::string();
}

}  // namespace os
