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

// Opened without following links, a link to a folder reads as no folder.
ChannelStatus openFailure(const std::string& folder, int error) {
    struct stat status {};
    if ((error == ENOTDIR || error == ELOOP) && lstat(folder.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        return ChannelStatus::folderIsLink;
    }
    if (error == ENOENT) return ChannelStatus::notFound;
    return error == EACCES ? ChannelStatus::accessDenied : ChannelStatus::failed;
}

ChannelStatus folderTrust(int directory) {
    struct stat status {};
    if (fstat(directory, &status) != 0) return ChannelStatus::failed;
    if (status.st_uid != geteuid()) return ChannelStatus::folderOfAnotherUser;
    return (status.st_mode & 077) == 0 ? ChannelStatus::ok : ChannelStatus::folderOpenToOthers;
}

}  // namespace

// The folder is the channel's protection: a real folder (not a link that could be turned
// elsewhere) of this user that nobody else may enter.
int openChannelFolder(const std::string& path, ChannelStatus* status) {
    const std::string folder = folderOf(path);
    const int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    *status = directory < 0 ? openFailure(folder, errno) : folderTrust(directory);
    if (*status == ChannelStatus::ok) return directory;
    if (directory >= 0) close(directory);
    return -1;
}

// Held open and locked while the name is taken, so that two hubs starting at once never both
// replace one stale socket.
int lockChannelFolder(const std::string& path, ChannelStatus* status) {
    *status = ChannelStatus::failed;
    if (mkdir(folderOf(path).c_str(), 0700) != 0 && errno != EEXIST) return -1;
    const int directory = openChannelFolder(path, status);
    if (directory < 0 || flock(directory, LOCK_EX) == 0) return directory;
    close(directory);
    *status = ChannelStatus::failed;
    return -1;
}

}  // namespace os::posix
