#include "os/posix/socketFileGuard.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "os/posix/signalEnd.h"

namespace os::posix {

namespace {

// The listeners of one process: the hub's channel, and one more while it is replaced.
constexpr std::size_t slotCount = 4;

struct GuardedFile {
    std::atomic<bool> used{false};
    char path[108] = {};  // what fits in a socket address
    dev_t device = 0;
    ino_t inode = 0;
};

std::array<GuardedFile, slotCount> files;
std::mutex slotsLock;
std::once_flag handlersInstalled;

// Only calls that are safe in a signal handler: lstat, unlink, sigaction, raise. The default
// action then ends the process as the signal would have.
void removeFilesAndEnd(int number) {
    for (GuardedFile& file : files) {
        struct stat current {};
        if (file.used.load() && lstat(file.path, &current) == 0 && current.st_dev == file.device &&
            current.st_ino == file.inode) {
            unlink(file.path);
        }
    }
    endBySignal(number);
}

void installHandlers() {
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (sigaction(number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = removeFilesAndEnd;
        sigemptyset(&action.sa_mask);
        sigaction(number, &action, nullptr);
    }
}

}  // namespace

int guardSocketFile(const std::string& path, dev_t device, ino_t inode) {
    if (path.size() >= sizeof files[0].path) return -1;
    std::call_once(handlersInstalled, installHandlers);
    const std::lock_guard<std::mutex> guard(slotsLock);
    for (std::size_t slot = 0; slot < slotCount; ++slot) {
        GuardedFile& file = files[slot];
        if (file.used.load()) continue;
        std::memcpy(file.path, path.c_str(), path.size() + 1);
        file.device = device;
        file.inode = inode;
        file.used.store(true);
        return static_cast<int>(slot);
    }
    return -1;
}

void forgetSocketFile(int slot) {
    if (slot < 0) return;
    const std::lock_guard<std::mutex> guard(slotsLock);
    files[static_cast<std::size_t>(slot)].used.store(false);
}

}  // namespace os::posix
