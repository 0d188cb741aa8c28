#include "os/posix/registryFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "os/registry.h"

namespace os::posix {

namespace {

constexpr const char* defaultSettingsFile = "/etc/xpl/registry.reg";
constexpr const char* stateFolder = "/var/lib/kelbrin";
constexpr const char* defaultSystemFile = "/var/lib/kelbrin/system.reg";
constexpr std::string_view systemKey = "HKEY_LOCAL_MACHINE\\SYSTEM";

void (*beforeRename)() = nullptr;

class Descriptor {
public:
    explicit Descriptor(int descriptor) : value(descriptor) {}
    ~Descriptor() {
        if (value >= 0) close(value);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    operator int() const { return value; }

private:
    int value;
};

std::uint32_t statusOf(int error) { return error == ENOENT || error == ENOTDIR ? registryNotFound : registryAccessDenied; }

// One start reads the file at several points (the event-source registration, the settings):
// a fault is told once for each text that the file holds, and again once the text changes.
void reportFault(const std::string& path, const std::string& text, unsigned line, const std::string& reason) {
    static std::mutex guard;
    static std::set<std::pair<std::string, std::size_t>> reported;
    {
        const std::lock_guard lock(guard);
        if (!reported.emplace(path, std::hash<std::string>{}(text)).second) return;
    }
    tellRegistryFault("Registry file " + path + ", line " + std::to_string(line) + ": " + reason);
}

// Reads at most one byte more than the limit, which is enough to see a file is too large.
std::uint32_t readText(const std::string& path, std::string* text) {
    const Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file < 0) return errno == ENOENT || errno == ENOTDIR ? registrySuccess : registryAccessDenied;
    struct stat status {};
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) return registryAccessDenied;
    char buffer[65536];
    while (text->size() <= registryFileLimit) {
        const ssize_t count = read(file, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return registryAccessDenied;
        if (count == 0) break;
        text->append(buffer, static_cast<std::size_t>(count));
    }
    return registrySuccess;
}

bool writeAll(int file, const std::string& text) {
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t count = write(file, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        written += static_cast<std::size_t>(count);
    }
    return true;
}

void syncDirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const Descriptor handle(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle >= 0) fsync(handle);
}

// The owner, group and mode a written file keeps: its own, or for a file not there yet the
// settings file's, so that a start as root leaves a user's files beside the user's settings the
// user's.
bool ownerModel(const std::string& path, struct stat* model) {
    return stat(path.c_str(), model) == 0 || stat(registryFilePath().c_str(), model) == 0;
}

// The new file takes the old one's owner, group and mode, so that a start as root leaves a
// user's private file readable to that user. A writer that may not give them refuses to write.
bool takeOwnerAndMode(int file, const struct stat& original) {
    struct stat created {};
    if (fstat(file, &created) != 0) return false;
    if ((created.st_uid != original.st_uid || created.st_gid != original.st_gid) &&
        fchown(file, original.st_uid, original.st_gid) != 0) {
        return false;
    }
    return fchmod(file, original.st_mode & 07777) == 0;
}

// The new text goes to a file beside the old one and replaces it by rename, so that a crash
// at any moment leaves one whole file or the other.
std::uint32_t replaceFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".new";
    struct stat original {};
    const bool exists = ownerModel(path, &original);
    {
        const Descriptor file(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (file < 0) return statusOf(errno);
        if ((exists && !takeOwnerAndMode(file, original)) || !writeAll(file, text) || fsync(file) != 0) {
            const int error = errno;
            unlink(temporary.c_str());
            return statusOf(error);
        }
    }
    if (beforeRename) beforeRename();
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        return statusOf(error);
    }
    syncDirectoryOf(path);
    return registrySuccess;
}

}  // namespace

std::string registryFilePath() {
    const char* path = std::getenv("XPL_REGISTRY");
    return path && *path ? path : defaultSettingsFile;
}

std::string registryFileOf(std::string_view keyName) {
    const std::string_view root = keyName.substr(0, keyName.find('\\', systemKey.size()));
    if (!sameName(root, systemKey)) return registryFilePath();
    const char* path = std::getenv("XPL_REGISTRY");
    return path && *path ? std::string(path) + ".system" : defaultSystemFile;
}

std::uint32_t readRegistryFile(const std::string& path, RegistryDocument* document) {
    std::string text;
    if (const std::uint32_t status = readText(path, &text)) return status;
    if (text.size() > registryFileLimit) {
        const auto line = std::count(text.begin(), text.begin() + registryFileLimit, '\n') + 1;
        reportFault(path, text, static_cast<unsigned>(line),
                    "the file passes 1 MiB here, more than a registry file may hold");
        return registryCorrupt;
    }
    if (const auto fault = document->parse(text)) {
        reportFault(path, text, fault->line, fault->reason);
        return registryCorrupt;
    }
    return registrySuccess;
}

// The lock file belongs to whoever owns the registry file, so that its owner can still lock it
// after a start as root. Where that cannot be given, the lock works all the same.
bool giveLockToFileOwner(int lock, const std::string& path) {
    struct stat file {};
    struct stat lockFile {};
    if (!ownerModel(path, &file) || fstat(lock, &lockFile) != 0) return false;
    if (lockFile.st_uid == file.st_uid && lockFile.st_gid == file.st_gid) return true;
    return fchown(lock, file.st_uid, file.st_gid) == 0;
}

std::uint32_t updateRegistryFile(const std::string& path, const std::function<bool(RegistryDocument&)>& edit) {
    // The hub's state folder is its own to make: a hub started by hand may come before the package.
    if (path == defaultSystemFile) mkdir(stateFolder, 0755);
    // The lock file stays: removing it would let two writers lock two different files.
    const Descriptor lock(open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (lock < 0) return statusOf(errno);
    giveLockToFileOwner(lock, path);
    while (flock(lock, LOCK_EX) != 0) {
        if (errno != EINTR) return statusOf(errno);
    }
    RegistryDocument document;
    if (const std::uint32_t status = readRegistryFile(path, &document)) return status;
    const std::string before = document.text();
    if (!edit(document)) return registrySuccess;
    const std::string text = document.text();
    // Writing what the file already holds would only touch it (and its owner and time).
    if (text == before) return registrySuccess;
    if (text.size() > registryFileLimit) return registryTooLarge;
    return replaceFile(path, text);
}

void replaceBeforeRename(void (*hook)()) { beforeRename = hook; }

}  // namespace os::posix
