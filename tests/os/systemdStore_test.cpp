// The descriptor store against a stand-in for systemd's notification socket: what the hub hands
// over, what it takes back, and what it asks systemd to let go.

#include "os/posix/systemdStore.h"

#include "tests/system/notifySocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// systemd's notification socket, read on a thread of its own while the store waits for its
// barriers, until the test asks what came.
class StandInSystemd {
public:
    // The members are built in the order they are declared, not as listed here: folder, socket,
    // path, stopping, reader. The comma expression makes the folder before the socket is given its
    // path inside it. The process id keeps test programs that run side by side apart, but two of
    // these objects alive in one process would share a folder.
    StandInSystemd()
        : folder(fs::temp_directory_path() / ("kelbrin-store-" + std::to_string(getpid()))),
          socket((fs::create_directories(folder), (folder / "notify").string())),
          path(socket.path),
          reader([this] {
              while (!stopping) socket.next(20);
          }) {}
    // The thread has to be joined before the members go, because destroying a joinable std::thread
    // ends the program.
    ~StandInSystemd() {
        finish();
        fs::remove_all(folder);
    }

    // What was stored and removed, in order, once the store has said all it had to say.
    const std::vector<NotifySocket::Stored>& stored() {
        // Once the thread is joined, the vector belongs to the caller's thread. The reader is not
        // started again, so store calls that wait for a barrier belong before the first look at
        // the results.
        finish();
        return socket.stored;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> result;
        for (const NotifySocket::Stored& entry : stored()) result.push_back(entry.text);
        return result;
    }
    int barriers() {
        finish();
        return socket.barriers;
    }

private:
    // The reader looks at the flag between two calls of next(20), so it ends soon after the flag
    // is set. Messages may still be queued in the socket then, and the loop reads on until next
    // gives back an empty text. A second call finds the thread joined already and returns at once.
    void finish() {
        if (!reader.joinable()) return;
        stopping = true;
        reader.join();
        while (!socket.next(1).empty()) {}
    }

    // The order of declaration from here to the reader matters: the socket's path lies in the
    // folder, and the thread uses both the socket and the flag.
    fs::path folder;
    NotifySocket socket;

public:
    // A copy of the socket's path, which a test can read while the thread is using the socket.
    const std::string path;

private:
    // Written by the test's thread and read by the reader, hence atomic.
    std::atomic<bool> stopping{false};
    // Declared last, since the thread starts running while the object is still being built and
    // needs the members above it.
    std::thread reader;
};

const std::uint32_t loopback = htonl(INADDR_LOOPBACK);

// Binds to the loopback address with port 0, for which the kernel picks a free port, and reads
// that port back in host byte order. The caller has to close the descriptor.
int boundUdpSocket(std::uint16_t& port) {
    const int descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = loopback;
    bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // getsockname takes the buffer's size here and overwrites it with the size of the address.
    socklen_t length = sizeof address;
    getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return descriptor;
}

// A descriptor passed over a Unix socket arrives under another number, so the numbers cannot be
// compared. The bound address and port are the same through either descriptor.
bool sameSocket(int one, int other) {
    sockaddr_in first{}, second{};
    socklen_t length = sizeof first;
    getsockname(one, reinterpret_cast<sockaddr*>(&first), &length);
    // The first call overwrote the length, so it is set anew.
    length = sizeof second;
    getsockname(other, reinterpret_cast<sockaddr*>(&second), &length);
    return first.sin_port == second.sin_port && first.sin_addr.s_addr == second.sin_addr.s_addr;
}

// F_GETFD fails on a closed descriptor. The system gives a closed number to the next file or
// socket opened, so this has to be asked before the test opens anything else.
bool isOpen(int descriptor) { return fcntl(descriptor, F_GETFD) != -1; }

// A descriptor that was passed on shares its file position with the sender's. pread leaves that
// position alone, so looking at the content does not change where the store would write next. An
// empty file or a failed read gives an empty vector, and content past 4096 bytes is cut off.
std::vector<std::uint8_t> contentOf(int descriptor) {
    std::vector<std::uint8_t> bytes(4096);
    const ssize_t read = pread(descriptor, bytes.data(), bytes.size(), 0);
    bytes.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    return bytes;
}

// The file lives in memory and goes with its last descriptor. The position is left behind the
// written bytes, at 8 for longTable, so a store that read from the current position would find
// nothing. A failed or short write gives -1.
int fileWith(const std::vector<std::uint8_t>& bytes) {
    const int file = memfd_create("kept-table-test", MFD_CLOEXEC);
    if (write(file, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return -1;
    return file;
}

// The tests write the long table first and the short one over it. Without cutting the file to its
// new length it would read 9, 8, 7, 4, 5, 6, 7, 8.
const std::vector<std::uint8_t> longTable = {1, 2, 3, 4, 5, 6, 7, 8};
const std::vector<std::uint8_t> shortTable = {9, 8, 7};

TEST(SystemdStore, TheSocketAndTheTableAreHandedOverOnceAndTheTableRewrittenInPlace) {
    StandInSystemd systemd;
    // The empty list means that systemd handed nothing back at this start.
    os::SystemdStore store(systemd.path, {});
    std::uint16_t port = 0;
    const int receiveSocket = boundUdpSocket(port);

    EXPECT_EQ(store.tableKeeping(), os::TableKeeping::asItChanges);
    EXPECT_TRUE(store.keepSocket(receiveSocket));
    EXPECT_TRUE(store.keepSocket(receiveSocket)) << "kept already: nothing more is sent";
    store.keepTable(longTable);
    store.keepTable(shortTable);

    // Four keep calls lead to two messages: the second keepSocket names a socket already stored,
    // and the second keepTable changes the file systemd already holds.
    const auto& notifications = systemd.stored();
    ASSERT_EQ(notifications.size(), 2u);
    EXPECT_EQ(notifications[0].text, "FDSTORE=1\nFDNAME=receive");
    EXPECT_TRUE(sameSocket(notifications[0].descriptor, receiveSocket));
    EXPECT_EQ(notifications[1].text, "FDSTORE=1\nFDNAME=clients");
    EXPECT_EQ(contentOf(notifications[1].descriptor), shortTable) << "the stored file holds the latest table whole";
    close(receiveSocket);
}

// Before the hub binds its port anew, systemd lets its copy go, and the hub waits until it has.
TEST(SystemdStore, AForgottenSocketIsRemovedFromTheStoreBeforeAnotherIsKept) {
    StandInSystemd systemd;
    os::SystemdStore store(systemd.path, {});
    std::uint16_t port = 0;
    const int first = boundUdpSocket(port);
    const int second = boundUdpSocket(port);
    store.keepSocket(first);
    store.forgetSocket();
    store.keepSocket(second);
    const std::vector<std::string> expected = {"FDSTORE=1\nFDNAME=receive", "FDSTOREREMOVE=1\nFDNAME=receive",
                                               "FDSTORE=1\nFDNAME=receive"};
    EXPECT_EQ(systemd.texts(), expected);
    // Three messages but one barrier: the removal is waited for, the two keeps are not.
    EXPECT_EQ(systemd.barriers(), 1);
    close(first);
    close(second);
}

// A UDP socket bound as the hub binds its receive socket for the address, on a free port.
int receiveSocketFor(std::uint32_t address, std::uint16_t& port) {
    const int descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The bind goes through the hub's own function, so the cases follow whatever that function
    // does to a socket. Port 0 again asks for a free one.
    os::bindReceiveSocket(descriptor, address, 0);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &length);
    port = ntohs(bound.sin_port);
    return descriptor;
}

// Bound to the address itself, as hubs before bound it, the socket heard no broadcast: a hub
// that takes it binds anew.
TEST(SystemdStore, OnlyASocketBoundAsTheSettingsWouldBindItIsTakenBack) {
    const std::uint32_t any = htonl(INADDR_ANY);
    // Each case makes a socket for boundFor and asks for it back with takenFor. With samePort
    // false, the port after the bound one is asked for. The last field decides what is expected of
    // the descriptor, the messages and the barriers.
    const struct {
        const char* what;
        int (*make)(std::uint32_t address, std::uint16_t& port);
        std::uint32_t boundFor;
        std::uint32_t takenFor;
        bool samePort;
        bool taken;
    } cases[] = {
        {"for the same address and port", receiveSocketFor, loopback, loopback, true, true},
        {"for any address, taken for any", receiveSocketFor, any, any, true, true},
        {"another port", receiveSocketFor, loopback, loopback, false, false},
        {"for any address, taken for one", receiveSocketFor, any, loopback, true, false},
        {"for one address, taken for any", receiveSocketFor, loopback, any, true, false},
        {"to the address itself", [](std::uint32_t, std::uint16_t& port) { return boundUdpSocket(port); }, loopback,
         loopback, true, false},
    };
    for (const auto& entry : cases) {
        StandInSystemd systemd;
        std::uint16_t port = 0;
        const int handedBack = entry.make(entry.boundFor, port);
        os::SystemdStore store(systemd.path, {{handedBack, "receive"}});
        // The sum is an int, and the cast brings it back to 16 bits: 65535 would become 0.
        const os::Socket taken = store.takeSocket(entry.takenFor, entry.samePort ? port : static_cast<std::uint16_t>(port + 1));
        EXPECT_EQ(taken == handedBack, entry.taken) << entry.what;
        // A refused socket is closed by the store, while one that was taken stays open and is
        // closed by the test below.
        EXPECT_EQ(isOpen(handedBack), entry.taken) << entry.what;
        const std::vector<std::string> removed = {"FDSTOREREMOVE=1\nFDNAME=receive"};
        EXPECT_EQ(systemd.texts(), entry.taken ? std::vector<std::string>{} : removed) << entry.what;
        // The refused socket's removal is waited for, so that systemd's copy no longer holds the
        // port when the hub binds it. A socket that is taken stays in systemd's store, and nothing
        // needs to be said.
        EXPECT_EQ(systemd.barriers(), entry.taken ? 0 : 1) << entry.what;
        EXPECT_EQ(store.takeSocket(entry.takenFor, port), os::invalidSocket) << "taken once";
        if (entry.taken) close(handedBack);
    }
}

TEST(SystemdStore, AHandedBackTableIsReadAndRewrittenInPlace) {
    StandInSystemd systemd;
    const int file = fileWith(longTable);
    os::SystemdStore store(systemd.path, {{file, "clients"}});
    EXPECT_EQ(store.takeTable(), longTable);
    EXPECT_TRUE(store.takeTable().empty()) << "taken once";
    store.keepTable(shortTable);
    EXPECT_TRUE(systemd.texts().empty()) << "the file is in the store already";
    // Sixteen bytes are more than either table has, so any of the eight old bytes left behind the
    // new three would show. The read goes through the descriptor that was handed over, which the
    // store still holds open.
    std::vector<std::uint8_t> stored(16);
    stored.resize(static_cast<std::size_t>(pread(file, stored.data(), stored.size(), 0)));
    EXPECT_EQ(stored, shortTable);
}

// What the hub did not store itself, or does not store under that name, leaves the store.
TEST(SystemdStore, WhatIsNotTheHubsOwnIsClosedAndRemoved) {
    StandInSystemd systemd;
    std::uint16_t port = 0;
    const int notAFile = boundUdpSocket(port);
    const int unknown = fileWith(shortTable);
    // The unknown name is dropped in the constructor. The socket under "clients" has a known name,
    // and is found not to be a table when takeTable tries to read it. The removals therefore come
    // in the opposite order to this list.
    os::SystemdStore store(systemd.path, {{notAFile, "clients"}, {unknown, "stored-by-an-older-hub"}});
    EXPECT_FALSE(isOpen(unknown));
    EXPECT_TRUE(store.takeTable().empty());
    EXPECT_FALSE(isOpen(notAFile));
    const std::vector<std::string> expected = {"FDSTOREREMOVE=1\nFDNAME=stored-by-an-older-hub",
                                               "FDSTOREREMOVE=1\nFDNAME=clients"};
    EXPECT_EQ(systemd.texts(), expected);
}

// A folder of the test's own, removed with the object.
struct StateFolder {
    StateFolder() {
        // mkdtemp writes the chosen letters over the X's, so the name has to be an array that can
        // be changed.
        char name[] = "/tmp/kelbrin-state-XXXXXX";
        path = mkdtemp(name);
    }
    ~StateFolder() { std::filesystem::remove_all(path); }
    std::string file() const { return path + "/clients.dat"; }
    std::string path;
};

// A missing file gives an empty vector, just as an empty file does.
std::vector<std::uint8_t> bytesOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// systemd empties its store when the service stops: the table written at stop waits in the state
// folder for the next start, which takes it once. A table in the store is newer: a restart came
// after that stop.
TEST(SystemdStore, ATableKeptAcrossAStopWaitsInTheStateFolderForTheNextStart) {
    StateFolder folder;
    StandInSystemd systemd;
    {
        // The inner block ends this store before the file is looked at, as the process would have
        // ended at a stop.
        os::SystemdStore stopping(systemd.path, {}, "/proc/sys/kernel/random/boot_id", folder.path);
        stopping.keepTableAcrossStop(longTable);
    }
    EXPECT_EQ(bytesOf(folder.file()), longTable);
    struct stat status {};
    ASSERT_EQ(stat(folder.file().c_str(), &status), 0);
    // Readable and writable by its owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(folder.file() + ".new"));

    os::SystemdStore started(systemd.path, {}, "/proc/sys/kernel/random/boot_id", folder.path);
    EXPECT_EQ(started.takeTable(), longTable);
    EXPECT_FALSE(std::filesystem::exists(folder.file())) << "taken once";
    EXPECT_TRUE(os::SystemdStore(systemd.path, {}, "/proc/sys/kernel/random/boot_id", folder.path).takeTable().empty());

    // These three bytes are as many as shortTable has, so the content and not the length tells
    // which table was taken. The temporary stream closes the file at the end of the statement,
    // before the store looks for it.
    std::ofstream(folder.file(), std::ios::binary).write("old", 3);
    os::SystemdStore restarted(systemd.path, {{fileWith(shortTable), "clients"}}, "/proc/sys/kernel/random/boot_id",
                               folder.path);
    EXPECT_EQ(restarted.takeTable(), shortTable);
    EXPECT_FALSE(std::filesystem::exists(folder.file())) << "the stop's table is older than the restart's";
}

// Only a file of the hub's own is read: not a link to another, not one too large to be a table;
// and without a state folder nothing is written.
TEST(SystemdStore, OnlyTheHubsOwnStateFileIsTaken) {
    StateFolder folder;
    StandInSystemd systemd;
    const std::string elsewhere = folder.path + "/elsewhere";
    std::ofstream(elsewhere, std::ios::binary).write("\x01\x02", 2);
    std::filesystem::create_symlink(elsewhere, folder.file());
    EXPECT_TRUE(os::SystemdStore(systemd.path, {}, "/proc/sys/kernel/random/boot_id", folder.path).takeTable().empty());
    EXPECT_EQ(bytesOf(elsewhere).size(), 2u) << "the link's target is left alone";
    EXPECT_FALSE(std::filesystem::is_symlink(folder.file()));

    std::ofstream(folder.file(), std::ios::binary) << std::string(3 * 1024 * 1024, 'x');
    EXPECT_TRUE(os::SystemdStore(systemd.path, {}, "/proc/sys/kernel/random/boot_id", folder.path).takeTable().empty());

    os::SystemdStore(systemd.path, {}).keepTableAcrossStop(longTable);
    os::SystemdStore("", {}).keepTable(longTable);
    EXPECT_FALSE(std::filesystem::exists(folder.file()));
}

// A container has no systemd, but a volume for its state: the table is written there at stop
// (the hub keeps it at stop alone), and the next start takes it once. A console names no folder.
TEST(SystemdStore, WithoutSystemdAStateFolderKeepsTheTableFromAStopToTheNextStart) {
    StateFolder folder;
    EXPECT_EQ(os::SystemdStore("", {}).tableKeeping(), os::TableKeeping::none);
    {
        os::SystemdStore stopping("", {}, "/proc/sys/kernel/random/boot_id", folder.path);
        EXPECT_EQ(stopping.tableKeeping(), os::TableKeeping::atStop);
        stopping.keepTable(longTable);
    }
    EXPECT_EQ(bytesOf(folder.file()), longTable);
    struct stat status {};
    ASSERT_EQ(stat(folder.file().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    os::SystemdStore started("", {}, "/proc/sys/kernel/random/boot_id", folder.path);
    EXPECT_EQ(started.takeTable(), longTable);
    EXPECT_FALSE(std::filesystem::exists(folder.file())) << "taken once";
    started.keepTable(shortTable);
    EXPECT_EQ(os::SystemdStore("", {}, "/proc/sys/kernel/random/boot_id", folder.path).takeTable(), shortTable)
        << "the last stop's table replaces the one before";
}

TEST(SystemdStore, WithoutSystemdNothingIsKeptAndWhatCameIsClosed) {
    const int file = fileWith(longTable);
    // An empty path stands for a start without systemd. The descriptor is closed in the
    // constructor although "clients" is a name the store knows.
    os::SystemdStore store("", {{file, "clients"}});
    EXPECT_FALSE(isOpen(file));
    EXPECT_EQ(store.tableKeeping(), os::TableKeeping::none);
    EXPECT_TRUE(store.takeTable().empty());
    std::uint16_t port = 0;
    const int receiveSocket = boundUdpSocket(port);
    EXPECT_FALSE(store.keepSocket(receiveSocket));
    close(receiveSocket);
}

TEST(SystemdStore, TheBootIsTheKernelsBootIdWithoutItsLineEnd) {
    const fs::path bootId = fs::temp_directory_path() / ("kelbrin-boot-id-" + std::to_string(getpid()));
    // The temporary stream is flushed and closed at the end of this statement, so the store below
    // reads the whole line.
    std::ofstream(bootId) << "0c4d9ed1-94f3-4d42-9a0a-3f0a2d1e6b77\n";
    EXPECT_EQ(os::SystemdStore("", {}, bootId.string()).bootIdentity(), "0c4d9ed1-94f3-4d42-9a0a-3f0a2d1e6b77");
    fs::remove(bootId);
    EXPECT_EQ(os::SystemdStore("", {}, bootId.string()).bootIdentity(), "");
    // 32 hexadecimal digits and four hyphens make 36. A line end left in place would make it 37.
    EXPECT_EQ(os::SystemdStore("", {}).bootIdentity().size(), 36u) << "this machine's own";
}

}  // namespace
