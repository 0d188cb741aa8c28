#include "os/posix/systemdStore.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "os/posix/receiveBinding.h"
#include "os/posix/stateFile.h"
#include "os/posix/systemdNotify.h"

namespace os {

namespace {

const char* const socketName = "receive";
const char* const tableName = "clients";
// A table of every port there is takes 1.5 MiB; anything larger is no table of ours.
constexpr off_t largestTable = 2 * 1024 * 1024;
constexpr int barrierMilliseconds = 5000;
// systemd passes at most what FileDescriptorStoreMax= allows; this bounds a garbled LISTEN_FDS.
constexpr long mostHandedBack = 64;
constexpr int firstHandedBack = 3;  // SD_LISTEN_FDS_START

std::vector<std::string> namesIn(const char* list) {
    std::vector<std::string> names;
    std::istringstream words(list ? list : "");
    for (std::string name; std::getline(words, name, ':');) names.push_back(name);
    return names;
}

bool isFile(int descriptor) {
    struct stat status;
    return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= largestTable;
}

std::vector<std::uint8_t> contentOf(int descriptor) {
    struct stat status;
    if (fstat(descriptor, &status) != 0) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
    const ssize_t read = pread(descriptor, bytes.data(), bytes.size(), 0);
    bytes.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    return bytes;
}

}  // namespace

std::vector<HandedBack> takeHandedBackDescriptors() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* count = std::getenv("LISTEN_FDS");
    if (!pid || !count || std::strtol(pid, nullptr, 10) != getpid()) return {};
    const long passed = std::strtol(count, nullptr, 10);
    if (passed <= 0 || passed > mostHandedBack) return {};
    const std::vector<std::string> names = namesIn(std::getenv("LISTEN_FDNAMES"));
    std::vector<HandedBack> handedBack;
    for (int index = 0; index < passed; ++index) {
        const int descriptor = firstHandedBack + index;
        if (fcntl(descriptor, F_SETFD, FD_CLOEXEC) != 0) continue;
        handedBack.push_back({descriptor, static_cast<std::size_t>(index) < names.size() ? names[index] : ""});
    }
    return handedBack;
}

SystemdStore::SystemdStore(std::string socket, std::vector<HandedBack> descriptors, std::string bootId,
                           std::string stateFolder)
    : notifySocket(std::move(socket)),
      handedBack(std::move(descriptors)),
      bootIdFile(std::move(bootId)),
      stateFile(stateFolder.empty() ? "" : stateFolder + "/clients.dat") {
    if (notifySocket.empty()) {
        dropHandedBack();
        return;
    }
    // What an earlier build stored under another name serves nobody now.
    for (auto entry = handedBack.begin(); entry != handedBack.end();) {
        if (entry->name == socketName || entry->name == tableName) {
            ++entry;
            continue;
        }
        unstore(entry->name.c_str());
        close(entry->descriptor);
        entry = handedBack.erase(entry);
    }
}

SystemdStore::~SystemdStore() {
    dropHandedBack();
    if (tableFile >= 0) close(tableFile);
}

std::string SystemdStore::bootIdentity() {
    std::ifstream file(bootIdFile);
    std::string identity;
    file >> identity;
    return identity;
}

// A socket bound otherwise was kept under other settings, or by a build that bound it otherwise:
// it would hold a port the hub no longer uses, or the one it is about to bind.
Socket SystemdStore::takeSocket(std::uint32_t address, std::uint16_t port) {
    Socket taken = invalidSocket;
    bool othersDropped = false;
    for (const int descriptor : handedBackAs(socketName)) {
        if (taken == invalidSocket && posix::isBoundForReceiving(descriptor, address, port)) {
            taken = descriptor;
            continue;
        }
        close(descriptor);
        othersDropped = true;
    }
    if (othersDropped) {
        unstore(socketName);
        if (taken != invalidSocket) store(socketName, static_cast<int>(taken));
        awaitSystemd(notifySocket, barrierMilliseconds);
    }
    keptSocket = static_cast<int>(taken);
    return taken;
}

bool SystemdStore::keepSocket(Socket socket) {
    if (notifySocket.empty()) return false;
    if (socket == keptSocket) return true;
    if (keptSocket >= 0) unstore(socketName);
    if (!store(socketName, static_cast<int>(socket))) return false;
    keptSocket = static_cast<int>(socket);
    return true;
}

// systemd's copy would hold the port after the hub closed its own, and the new bind would fail.
void SystemdStore::forgetSocket() {
    if (keptSocket < 0) return;
    unstore(socketName);
    awaitSystemd(notifySocket, barrierMilliseconds);
    keptSocket = -1;
}

// The store's table is the newer: a state file beside it was left by a stop before the restart.
std::vector<std::uint8_t> SystemdStore::takeTable() {
    std::vector<std::uint8_t> afterStop;
    if (!stateFile.empty()) afterStop = posix::takeStateFile(stateFile, largestTable);
    const std::vector<int> files = handedBackAs(tableName);
    if (files.empty()) return afterStop;
    for (std::size_t index = 1; index < files.size(); ++index) close(files[index]);
    if (files.size() > 1 || !isFile(files.front())) {
        // Not one table as this hub keeps it: the next change starts a new one.
        close(files.front());
        unstore(tableName);
        return {};
    }
    tableFile = files.front();
    std::vector<std::uint8_t> bytes = contentOf(tableFile);
    tableSize = bytes.size();
    return bytes;
}

// Without systemd a state folder (a container's volume) keeps the table from a stop to the next start.
TableKeeping SystemdStore::tableKeeping() {
    if (!notifySocket.empty()) return TableKeeping::asItChanges;
    return stateFile.empty() ? TableKeeping::none : TableKeeping::atStop;
}

// One write per change; the file shrinks only when the table does. A new file is stored once it
// holds the table, so that the store never holds an empty one.
void SystemdStore::keepTable(std::span<const std::uint8_t> bytes) {
    if (notifySocket.empty()) {
        if (!stateFile.empty()) posix::writeStateFile(stateFile, bytes);
        return;
    }
    const bool isNew = tableFile < 0;
    if (isNew) {
        tableFile = memfd_create("kelbrin-clients", MFD_CLOEXEC);
        if (tableFile < 0) return;
        tableSize = 0;
    }
    if (pwrite(tableFile, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return;
    if (bytes.size() < tableSize && ftruncate(tableFile, static_cast<off_t>(bytes.size())) != 0) return;
    tableSize = bytes.size();
    if (isNew) store(tableName, tableFile);
}

void SystemdStore::keepTableAcrossStop(std::span<const std::uint8_t> bytes) {
    if (!notifySocket.empty() && !stateFile.empty()) posix::writeStateFile(stateFile, bytes);
}

bool SystemdStore::store(const char* name, int descriptor) {
    return notifySystemd(notifySocket, std::string("FDSTORE=1\nFDNAME=") + name, descriptor);
}

void SystemdStore::unstore(const char* name) { notifySystemd(notifySocket, std::string("FDSTOREREMOVE=1\nFDNAME=") + name); }

std::vector<int> SystemdStore::handedBackAs(const char* name) {
    std::vector<int> descriptors;
    for (auto entry = handedBack.begin(); entry != handedBack.end();) {
        if (entry->name != name) {
            ++entry;
            continue;
        }
        descriptors.push_back(entry->descriptor);
        entry = handedBack.erase(entry);
    }
    return descriptors;
}

void SystemdStore::dropHandedBack() {
    for (const HandedBack& entry : handedBack) close(entry.descriptor);
    handedBack.clear();
}

namespace {

std::string notifySocketOfThisProcess() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket ? socket : "";
}

// systemd names the unit's state folders in STATE_DIRECTORY, colon-separated; the first is the hub's.
std::string stateFolderOfThisUnit() {
    const std::vector<std::string> folders = namesIn(std::getenv("STATE_DIRECTORY"));
    return folders.empty() ? "" : folders.front();
}

}  // namespace

RestartState& native::restartState() {
    static SystemdStore store(notifySocketOfThisProcess(), takeHandedBackDescriptors(), "/proc/sys/kernel/random/boot_id",
                              stateFolderOfThisUnit());
    return store;
}

}  // namespace os
