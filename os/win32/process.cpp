#include "os/process.h"

#include <windows.h>

namespace os {

namespace {
// The longest path the system allows, where long paths are enabled, and its terminating zero.
constexpr DWORD longestPath = 32768;
}  // namespace

// A path that fills the buffer was cut short: it is read again into the largest buffer a path needs.
std::string programPath() {
    for (const DWORD capacity : {DWORD{MAX_PATH + 1}, longestPath}) {
        std::string path(capacity, '\0');
        const DWORD length = GetModuleFileNameA(nullptr, path.data(), capacity);
        if (length == 0) return {};
        if (length < capacity) {
            path.resize(length);
            return path;
        }
    }
    return {};
}

std::uint32_t processId() { return GetCurrentProcessId(); }

}  // namespace os
