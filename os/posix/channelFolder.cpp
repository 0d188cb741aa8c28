#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "os/posix/localSocket.h"

namespace os::posix {

// KELBRIN_CONTROL_GROUP names another group than kelbrin (tests, a second hub).
gid_t channelGroup() {
    const char* chosen = std::getenv("KELBRIN_CONTROL_GROUP");
    const std::string name = chosen && *chosen ? chosen : "kelbrin";
    group entry {};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return noGroup;
    return found->gr_gid;
}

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

// Root may own the folder too: the service hub's folder is root's, and root is trusted anyway.
// Nobody but the owner may write there; the channel's group alone may enter.
ChannelStatus folderTrust(int directory) {
    struct stat status {};
    if (fstat(directory, &status) != 0) return ChannelStatus::failed;
    if (status.st_uid != geteuid() && status.st_uid != 0) return ChannelStatus::folderOfAnotherUser;
    if ((status.st_mode & 027) != 0) return ChannelStatus::folderOpenToOthers;
    const bool groupMayEnter = (status.st_mode & 070) != 0;
    return !groupMayEnter || status.st_gid == channelGroup() ? ChannelStatus::ok : ChannelStatus::folderOpenToOthers;
}

// The service hub lets the channel's group enter its folder; any other hub keeps it private.
gid_t admitChannelGroup(int directory) {
    const gid_t group = geteuid() == 0 ? channelGroup() : noGroup;
    if (group == noGroup) return noGroup;
    return fchown(directory, static_cast<uid_t>(-1), group) == 0 && fchmod(directory, 0750) == 0 ? group : noGroup;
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
int lockChannelFolder(const std::string& path, ChannelStatus* status, gid_t* admittedGroup) {
    *status = ChannelStatus::failed;
    *admittedGroup = noGroup;
    if (mkdir(folderOf(path).c_str(), 0700) != 0 && errno != EEXIST) return -1;
    const int directory = openChannelFolder(path, status);
    if (directory < 0) return directory;
    if (flock(directory, LOCK_EX) == 0) {
        *admittedGroup = admitChannelGroup(directory);
        return directory;
    }
    close(directory);
    *status = ChannelStatus::failed;
    return -1;
}

}  // namespace os::posix
