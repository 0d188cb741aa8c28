#include "os/process.h"

#include <unistd.h>

#include <climits>

namespace os {

namespace {
// Far beyond PATH_MAX; the kernel refuses a longer link target with ENAMETOOLONG.
constexpr std::size_t longestPath = 65536;
}  // namespace

// readlink cuts a long target silently: a result that fills the buffer is read again in a larger one.
std::string programPath() {
    for (std::size_t capacity = PATH_MAX; capacity <= longestPath; capacity *= 2) {
        std::string path(capacity, '\0');
        const ssize_t length = readlink("/proc/self/exe", path.data(), capacity);
        if (length <= 0) return {};
        if (static_cast<std::size_t>(length) < capacity) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
    }
    return {};
}

std::uint32_t processId() { return static_cast<std::uint32_t>(getpid()); }

}  // namespace os
