#include <gtest/gtest.h>

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/event.h"
#include "os/localChannel.h"

namespace {

using namespace std::chrono_literals;
using os::ChannelStatus;

// Proves that a call returned at all, never how fast.
constexpr auto generous = 10s;
constexpr std::uint32_t generousMilliseconds = 10'000;
// The user the tests become in a child process to be someone else.
constexpr uid_t nobody = 65534;

// A folder of the test's own under /tmp, removed with all it holds.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/kelbrin-channel-XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string path;
};

// Sets or clears an environment variable (nullptr clears it) and puts it back as it was.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* variable, const char* value) : name(variable) {
        if (const char* old = std::getenv(name)) saved = old;
        set(value);
    }
    ~ScopedEnvironment() { set(saved ? saved->c_str() : nullptr); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void set(const char* value) const {
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }

    const char* name;
    std::optional<std::string> saved;
};

// Waits for work running in another thread. When it does not end by itself, release frees it
// (closing its peer, setting its stop), so that a failing test never hangs: nullopt then.
template <class T>
std::optional<T> finish(std::future<T>& work, const std::function<void()>& release) {
    if (work.wait_for(generous) == std::future_status::ready) return work.get();
    release();
    work.wait();
    return std::nullopt;
}

// Reads until count bytes have come, the stream ends or a read fails.
std::string receiveAll(os::LocalConnection& connection, std::size_t count) {
    std::string received;
    std::vector<char> buffer(64 * 1024);
    while (received.size() < count) {
        const std::size_t wanted = std::min(buffer.size(), count - received.size());
        const int got = connection.receive(buffer.data(), wanted, generousMilliseconds);
        if (got <= 0) break;
        received.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return received;
}

std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 251 % 26);
    return text;
}

bool makeFolder(const std::string& path, mode_t mode) {
    return mkdir(path.c_str(), 0700) == 0 && chmod(path.c_str(), mode) == 0;
}

bool addressOf(const std::string& name, sockaddr_un* address) {
    *address = {};
    address->sun_family = AF_UNIX;
    if (name.size() >= sizeof address->sun_path) return false;
    name.copy(address->sun_path, name.size());
    return true;
}

// Binds a socket to the name and closes it without removing the file, as a killed process does.
bool leaveStaleSocket(const std::string& name) {
    sockaddr_un address;
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound =
        addressOf(name, &address) && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

// Connects a socket to the name and leaves its connection to the listener's backlog.
bool connectsTo(const std::string& name) {
    sockaddr_un address;
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool connected =
        addressOf(name, &address) && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// Runs body in a child process that has become another user: its exit code, or -1 when the
// child could not become that user or did not exit by itself. The body never waits.
// The child may keep supplementary groups of the test's choice.
int exitCodeAs(uid_t user, const std::function<int()>& body, const std::vector<gid_t>& groups = {}) {
    const pid_t child = fork();
    if (child == 0) {
        const bool dropped =
            setgroups(groups.size(), groups.data()) == 0 && setgid(user) == 0 && setuid(user) == 0;
        _exit(dropped ? body() : 100);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
}

class LocalChannel : public testing::Test {
protected:
    struct Pair {
        std::unique_ptr<os::LocalConnection> client;
        std::unique_ptr<os::LocalConnection> server;
    };

    void SetUp() override { ASSERT_FALSE(temp.path.empty()); }

    std::string folder() const { return temp.path + "/hub"; }
    std::string name() const { return folder() + "/control"; }

    std::unique_ptr<os::LocalListener> listen() {
        ChannelStatus status = ChannelStatus::failed;
        auto listener = os::listenLocal(name(), &status);
        EXPECT_EQ(status, ChannelStatus::ok);
        return listener;
    }

    // Accepts only after the connect succeeded, when the connection already waits.
    Pair connectPair(os::LocalListener& listener) {
        ChannelStatus status = ChannelStatus::failed;
        Pair pair;
        pair.client = os::connectLocal(name(), &status);
        EXPECT_EQ(status, ChannelStatus::ok);
        if (pair.client) pair.server = listener.accept(stop.waitable());
        return pair;
    }

    // Accepts in another thread, so that a connection that never comes cannot hang the test.
    std::unique_ptr<os::LocalConnection> acceptWithin(os::LocalListener& listener) {
        auto accepting = std::async(std::launch::async, [&] { return listener.accept(stop.waitable()); });
        auto accepted = finish(accepting, [&] { stop.set(); });
        return accepted ? std::move(*accepted) : nullptr;
    }

    TempFolder temp;
    os::Event stop{false};
};

TEST_F(LocalChannel, CarriesMessagesBothWaysLargerThanTheSocketBuffer) {
    const auto listener = listen();
    ASSERT_TRUE(listener);
    const Pair pair = connectPair(*listener);
    ASSERT_TRUE(pair.client && pair.server);
    EXPECT_TRUE(pair.client->peerMayUse());
    EXPECT_TRUE(pair.server->peerMayUse());
    for (const auto* end : {pair.client.get(), pair.server.get()}) {
        EXPECT_EQ(end->peer().user, std::to_string(geteuid()));
        EXPECT_TRUE(end->peer().trusted);
    }

    struct Direction {
        os::LocalConnection* from;
        os::LocalConnection* to;
    };
    for (const Direction direction : {Direction{pair.client.get(), pair.server.get()},
                                      Direction{pair.server.get(), pair.client.get()}}) {
        for (const std::string& message : {std::string("hello"), pattern(1 << 20)}) {
            SCOPED_TRACE(message.size());
            auto sending = std::async(std::launch::async, [&] { return direction.from->send(message); });
            const std::string received = receiveAll(*direction.to, message.size());
            EXPECT_EQ(finish(sending, [&] { direction.from->interrupt(); }), std::optional(true));
            EXPECT_EQ(received.size(), message.size());
            EXPECT_TRUE(received == message);
        }
    }
}

TEST_F(LocalChannel, ReceiveTimesOutAndSeesTheEndOfTheStream) {
    const auto listener = listen();
    ASSERT_TRUE(listener);
    Pair pair = connectPair(*listener);
    ASSERT_TRUE(pair.client && pair.server);
    char byte = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pair.server->receive(&byte, 1, 50), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, generous);

    pair.client.reset();
    EXPECT_EQ(pair.server->receive(&byte, 1, generousMilliseconds), 0);
    // Without MSG_NOSIGNAL this would end the test program with SIGPIPE.
    EXPECT_FALSE(pair.server->send("gone"));
}

TEST_F(LocalChannel, InterruptEndsABlockedReceiveAndSendAndEveryLaterCall) {
    const auto listener = listen();
    ASSERT_TRUE(listener);
    Pair reading = connectPair(*listener);
    Pair writing = connectPair(*listener);
    ASSERT_TRUE(reading.client && reading.server && writing.client && writing.server);

    auto receiving = std::async(std::launch::async, [&] {
        char byte = 0;
        return reading.server->receive(&byte, 1, os::infiniteWait);
    });
    // Far more than the socket holds, to a peer that never reads.
    const std::string flood(8 << 20, 'x');
    auto sending = std::async(std::launch::async, [&] { return writing.client->send(flood); });
    // Most likely both wait by now; either way their result must be the same.
    std::this_thread::sleep_for(50ms);
    reading.server->interrupt();
    writing.client->interrupt();
    EXPECT_EQ(finish(receiving, [&] { reading.client.reset(); }), std::optional(-1));
    EXPECT_EQ(finish(sending, [&] { writing.server.reset(); }), std::optional(false));

    char byte = 0;
    EXPECT_EQ(reading.server->receive(&byte, 1, os::infiniteWait), -1);
    EXPECT_FALSE(reading.server->send("late"));
    EXPECT_EQ(writing.client->receive(&byte, 1, os::infiniteWait), -1);
    EXPECT_FALSE(writing.client->send("late"));
}

TEST_F(LocalChannel, AcceptReturnsNothingOnceStopIsSet) {
    const auto listener = listen();
    ASSERT_TRUE(listener);
    auto accepting = std::async(std::launch::async, [&] { return listener->accept(stop.waitable()) == nullptr; });
    std::this_thread::sleep_for(50ms);
    stop.set();
    std::unique_ptr<os::LocalConnection> releaser;
    ChannelStatus ignored = ChannelStatus::failed;
    EXPECT_EQ(finish(accepting, [&] { releaser = os::connectLocal(name(), &ignored); }), std::optional(true));
}

TEST_F(LocalChannel, NothingServingANameIsNotFound) {
    ASSERT_TRUE(makeFolder(folder(), 0700));
    ASSERT_TRUE(leaveStaleSocket(folder() + "/stale"));
    for (const std::string& missing : {temp.path + "/none/control", name(), folder() + "/stale"}) {
        SCOPED_TRACE(missing);
        ChannelStatus status = ChannelStatus::ok;
        EXPECT_EQ(os::connectLocal(missing, &status), nullptr);
        EXPECT_EQ(status, ChannelStatus::notFound);
    }
}

TEST_F(LocalChannel, ReplacesAStaleSocketButNotALiveOne) {
    ASSERT_TRUE(makeFolder(folder(), 0700));
    ASSERT_TRUE(leaveStaleSocket(name()));
    const auto first = listen();
    ASSERT_TRUE(first);

    ChannelStatus status = ChannelStatus::ok;
    EXPECT_EQ(os::listenLocal(name(), &status), nullptr);
    EXPECT_EQ(status, ChannelStatus::inUse);

    // The second hub found the first by connecting: the first sees a connection that ends at once.
    const auto probe = acceptWithin(*first);
    ASSERT_TRUE(probe);
    char byte = 0;
    EXPECT_EQ(probe->receive(&byte, 1, generousMilliseconds), 0);

    const Pair pair = connectPair(*first);
    ASSERT_TRUE(pair.client && pair.server);
    EXPECT_TRUE(pair.client->send("still there"));
    EXPECT_EQ(receiveAll(*pair.server, 11), "still there");
}

TEST_F(LocalChannel, MakesAPrivateFolderAndRemovesOnlyItsOwnSocket) {
    auto first = listen();
    ASSERT_TRUE(first);
    struct stat status {};
    ASSERT_EQ(lstat(folder().c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(status.st_uid, geteuid());
    ASSERT_EQ(lstat(name().c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // The name removed under the first hub and taken by a second: the first leaves it alone.
    ASSERT_EQ(unlink(name().c_str()), 0);
    auto second = listen();
    ASSERT_TRUE(second);
    first.reset();
    {
        const Pair pair = connectPair(*second);
        EXPECT_TRUE(pair.client && pair.server);
    }
    second.reset();
    EXPECT_FALSE(std::filesystem::exists(name()));
}

// The hub refuses to serve such a channel, and a program refuses to ask over it.
TEST_F(LocalChannel, RefusesAFolderOrNameItCannotTrust) {
    struct Refusal {
        const char* what;
        bool needsRoot;
        ChannelStatus listening;
        ChannelStatus connecting;
        // Prepares the folder and gives the name to listen on.
        std::function<std::string(const std::string& folder)> prepare;
    };
    const Refusal refusals[] = {
        {"a folder the group may enter", false, ChannelStatus::folderOpenToOthers, ChannelStatus::folderOpenToOthers,
         [](const std::string& folder) {
             EXPECT_TRUE(makeFolder(folder, 0750));
             return folder + "/control";
         }},
        {"a folder others may enter", false, ChannelStatus::folderOpenToOthers, ChannelStatus::folderOpenToOthers,
         [](const std::string& folder) {
             EXPECT_TRUE(makeFolder(folder, 0701));
             return folder + "/control";
         }},
        {"a folder of another user", true, ChannelStatus::folderOfAnotherUser, ChannelStatus::folderOfAnotherUser,
         [](const std::string& folder) {
             EXPECT_TRUE(makeFolder(folder, 0700));
             EXPECT_EQ(chown(folder.c_str(), nobody, nobody), 0);
             return folder + "/control";
         }},
        {"a link to a private folder", false, ChannelStatus::folderIsLink, ChannelStatus::folderIsLink,
         [](const std::string& folder) {
             EXPECT_TRUE(makeFolder(folder + "-target", 0700));
             EXPECT_EQ(symlink((folder + "-target").c_str(), folder.c_str()), 0);
             return folder + "/control";
         }},
        {"a file under the name that is not a socket", false, ChannelStatus::failed, ChannelStatus::notFound,
         [](const std::string& folder) {
             EXPECT_TRUE(makeFolder(folder, 0700));
             std::ofstream(folder + "/control") << "keep";
             return folder + "/control";
         }},
        {"a name longer than a socket address holds", false, ChannelStatus::failed, ChannelStatus::failed,
         [](const std::string& folder) {
             EXPECT_TRUE(makeFolder(folder, 0700));
             return folder + "/" + std::string(sizeof(sockaddr_un{}.sun_path), 'x');
         }},
    };
    int row = 0;
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        if (refusal.needsRoot && geteuid() != 0) continue;
        const std::string name = refusal.prepare(temp.path + "/row" + std::to_string(++row));
        const bool existed = std::filesystem::exists(std::filesystem::symlink_status(name));
        ChannelStatus status = ChannelStatus::ok;
        EXPECT_EQ(os::listenLocal(name, &status), nullptr);
        EXPECT_EQ(status, refusal.listening);
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(name)), existed);
        EXPECT_EQ(os::connectLocal(name, &status), nullptr);
        EXPECT_EQ(status, refusal.connecting);
    }
}

TEST_F(LocalChannel, AnotherUserIsKeptOutByTheFolderAndNotTrustedPastIt) {
    if (geteuid() != 0) GTEST_SKIP() << "becoming another user takes root";
    // The other user may pass through the test's own folder, so that the channel's stops it.
    ASSERT_EQ(chmod(temp.path.c_str(), 0711), 0);
    const auto listener = listen();
    ASSERT_TRUE(listener);
    const auto connectAsNobody = [&] {
        return exitCodeAs(nobody, [&] {
            ChannelStatus status = ChannelStatus::ok;
            os::connectLocal(name(), &status);
            return static_cast<int>(status);
        });
    };
    EXPECT_EQ(connectAsNobody(), static_cast<int>(ChannelStatus::accessDenied));

    // Opened after listening (listenLocal refuses such a folder): the connection waits for accept
    // after the child has gone, with the child's credentials. The child connects by itself, as
    // connectLocal refuses the folder too.
    ASSERT_EQ(chmod(folder().c_str(), 0711), 0);
    ASSERT_EQ(chmod(name().c_str(), 0666), 0);
    ASSERT_EQ(exitCodeAs(nobody, [&] { return connectsTo(name()) ? 0 : 1; }), 0);
    const auto server = acceptWithin(*listener);
    ASSERT_TRUE(server);
    EXPECT_FALSE(server->peerMayUse());
}

// The root hub opens its channel to the channel's group: its members connect and are served;
// anyone else, who gets past the folder only when it is opened by hand, is not.
TEST_F(LocalChannel, AMemberOfTheChannelsGroupIsServed) {
    if (geteuid() != 0) GTEST_SKIP() << "giving the folder to a group and becoming another user take root";
    constexpr gid_t staff = 50;
    // Both ends look the group up, the hub to open the folder to it, the member to trust it.
    struct GroupSetting {
        GroupSetting() { setenv("KELBRIN_CONTROL_GROUP", "staff", 1); }
        ~GroupSetting() { unsetenv("KELBRIN_CONTROL_GROUP"); }
    } setting;
    ASSERT_EQ(chmod(temp.path.c_str(), 0711), 0);
    const auto listener = listen();
    ASSERT_TRUE(listener);
    struct stat status {};
    ASSERT_EQ(stat(folder().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0750u);
    EXPECT_EQ(status.st_gid, staff);
    const auto connectAs = [&](const std::vector<gid_t>& groups) {
        return exitCodeAs(
            nobody,
            [&] {
                ChannelStatus channel = ChannelStatus::failed;
                const auto connection = os::connectLocal(name(), &channel);
                return static_cast<int>(channel);
            },
            groups);
    };
    EXPECT_EQ(connectAs({staff}), static_cast<int>(ChannelStatus::ok));
    const auto member = acceptWithin(*listener);
    ASSERT_TRUE(member);
    EXPECT_TRUE(member->peerMayUse());
    // Told apart from root and the hub's own user, so that the hub bounds what it holds.
    EXPECT_EQ(member->peer().user, std::to_string(nobody));
    EXPECT_FALSE(member->peer().trusted);
    EXPECT_EQ(connectAs({}), static_cast<int>(ChannelStatus::accessDenied));

    ASSERT_EQ(chmod(folder().c_str(), 0751), 0);
    ASSERT_EQ(chmod(name().c_str(), 0666), 0);
    ASSERT_EQ(exitCodeAs(nobody, [&] { return connectsTo(name()) ? 0 : 1; }), 0);
    const auto outsider = acceptWithin(*listener);
    ASSERT_TRUE(outsider);
    EXPECT_FALSE(outsider->peerMayUse());
}

// The credentials a connection carries are those the listener had when it began to listen: a
// program never trusts a listener of another user with its request.
TEST_F(LocalChannel, AListenerOfAnotherUserIsNotTrusted) {
    if (geteuid() != 0) GTEST_SKIP() << "becoming another user takes root";
    ASSERT_TRUE(makeFolder(folder(), 0700));
    sockaddr_un address;
    ASSERT_TRUE(addressOf(name(), &address));
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Bound in the test's own folder, it listens from a child that has become nobody.
    ASSERT_EQ(exitCodeAs(nobody, [&] { return ::listen(listening, 4) == 0 ? 0 : 1; }), 0);
    ChannelStatus status = ChannelStatus::ok;
    EXPECT_EQ(os::connectLocal(name(), &status), nullptr);
    EXPECT_EQ(status, ChannelStatus::serverOfAnotherUser);
    close(listening);
}

std::string withUser(std::string name, uid_t user) {
    const std::size_t mark = name.find("<uid>");
    if (mark != std::string::npos) name.replace(mark, 5, std::to_string(user));
    return name;
}

TEST(HubChannelName, FollowsTheUserTheEnvironmentAndThePort) {
    struct Case {
        const char* control;
        const char* runtime;
        std::uint16_t port;
        std::string forRoot;
        std::string forUser;
    };
    const Case cases[] = {
        {"/srv/hub.sock", "/run/user/1000", 3865, "/srv/hub.sock", "/srv/hub.sock"},
        {"/srv/hub.sock", nullptr, 50000, "/srv/hub.sock-50000", "/srv/hub.sock-50000"},
        {"", "/run/user/1000", 3865, "/run/kelbrin/control", "/run/user/1000/kelbrin/control"},
        {nullptr, "/run/user/1000", 50000, "/run/kelbrin/control-50000", "/run/user/1000/kelbrin/control-50000"},
        {nullptr, "", 3865, "/run/kelbrin/control", "/tmp/kelbrin-<uid>/control"},
        {nullptr, nullptr, 3866, "/run/kelbrin/control-3866", "/tmp/kelbrin-<uid>/control-3866"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.forUser);
        const ScopedEnvironment control("KELBRIN_CONTROL", row.control);
        const ScopedEnvironment runtime("XDG_RUNTIME_DIR", row.runtime);
        if (geteuid() != 0) {
            EXPECT_EQ(os::hubChannelName(row.port), withUser(row.forUser, geteuid()));
            continue;
        }
        EXPECT_EQ(os::hubChannelName(row.port), row.forRoot);
        const std::string expected = withUser(row.forUser, nobody);
        EXPECT_EQ(exitCodeAs(nobody, [&] { return os::hubChannelName(row.port) == expected ? 0 : 1; }), 0);
    }
}

}  // namespace
