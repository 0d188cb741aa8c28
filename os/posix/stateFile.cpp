#include "os/posix/stateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace os::posix {

namespace {

bool writeAll(int descriptor, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count <= 0) return false;
        written += static_cast<std::size_t>(count);
    }
    return true;
}

}  // namespace

// Through a file beside it, so that a stop cut short leaves the old file or the new, never half of one.
bool writeStateFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    const std::string beside = path + ".new";
    unlink(beside.c_str());
    const int descriptor = open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) return false;
    const bool written = writeAll(descriptor, bytes) && fsync(descriptor) == 0;
    const bool closed = close(descriptor) == 0;
    if (written && closed && std::rename(beside.c_str(), path.c_str()) == 0) return true;
    unlink(beside.c_str());
    return false;
}

// Whatever stands at path goes, a link as itself (never what it names): it serves no later start.
std::vector<std::uint8_t> takeStateFile(const std::string& path, std::size_t limit) {
    std::vector<std::uint8_t> bytes;
    const int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor >= 0) {
        struct stat status {};
        if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && static_cast<std::size_t>(status.st_size) <= limit) {
            bytes.resize(static_cast<std::size_t>(status.st_size));
            const ssize_t count = pread(descriptor, bytes.data(), bytes.size(), 0);
            bytes.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
        }
        close(descriptor);
    }
    unlink(path.c_str());
    return bytes;
}

}  // namespace os::posix
