/*
 * Judges a path by its owner and mode bits, and words the commands that tighten them.
 */
#include "os/fileAccess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace os {

bool isReadableByOthers(const std::string& path) {
    struct stat status {};
    // Mode 0640 gives true; 0600 or a failed stat gives false.
    return stat(path.c_str(), &status) == 0 && (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

std::string keepOthersOutCommand(const std::string& path) { return "chmod 600 " + path; }

// A link is judged as itself: its target is judged where it is named.
std::string othersWhoMayChange(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return errno == ENOENT ? "" : "has an owner that cannot be read";
    if (status.st_uid != 0 && status.st_uid != geteuid()) return "is owned by user " + std::to_string(status.st_uid);
    // Linux shows links as mode 0777, which the next check would take for writable by everyone.
    if (S_ISLNK(status.st_mode)) return {};
    if (status.st_mode & S_IWOTH) return "may be changed by everyone";
    if (status.st_mode & S_IWGRP) return "may be changed by group " + std::to_string(status.st_gid);
    return {};
}

std::string keepOthersFromChangingCommand(const std::string& path) {
    // The bare colon also sets the group to root's login group.
    return "chown root: " + path + " && chmod go-w " + path;
}

}  // namespace os
