#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/posix/localSocket.h"

namespace os::posix {

namespace {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// The folder is the channel's protection: a real folder (not a link that could be turned
// elsewhere) of this user that nobody else may enter. It is held open and locked while the name
// is taken, so that two hubs starting at once never both replace one stale socket.
int lockChannelFolder(const std::string& path) {
    const std::string folder = folderOf(path);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    const int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0) return -1;
    struct stat status {};
    if (fstat(directory, &status) == 0 && status.st_uid == geteuid() && (status.st_mode & 077) == 0 &&
        flock(directory, LOCK_EX) == 0) {
        return directory;
    }
    close(directory);
    return -1;
}

}  // namespace os::posix
