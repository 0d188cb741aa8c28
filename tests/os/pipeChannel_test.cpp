// The local channel over named pipes, tested between two ends in this one process.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "os/event.h"
#include "os/localChannel.h"
#include "os/win32/processUser.h"

namespace {

using namespace std::chrono_literals;
using Connection = std::unique_ptr<os::LocalConnection>;

// Long enough on the slowest machine; it only proves that a call returned at all.
constexpr std::uint32_t generousMilliseconds = 10'000;

// A name of each test's own, so that tests and concurrent runs never meet.
std::string pipeName(const std::string& suffix = "") {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return R"(\\.\pipe\KelbrinTest-)" + std::to_string(GetCurrentProcessId()) + '-' + test->name() + suffix;
}

// A stop that sets itself after a generous time, so that an accept whose client never comes ends.
class Deadline {
public:
    Deadline() : timer([this] { if (!cancelled.wait(generousMilliseconds)) stop.set(); }) {}
    ~Deadline() {
        cancelled.set();
        timer.join();
    }
    os::Waitable waitable() const { return stop.waitable(); }

private:
    os::Event stop{false};
    os::Event cancelled{false};
    std::thread timer;
};

std::unique_ptr<os::LocalListener> listen(const std::string& name) {
    os::ChannelStatus status = os::ChannelStatus::failed;
    auto listener = os::listenLocal(name, &status);
    EXPECT_EQ(status, os::ChannelStatus::ok);
    return listener;
}

Connection connect(const std::string& name) {
    os::ChannelStatus status = os::ChannelStatus::failed;
    auto connection = os::connectLocal(name, &status);
    EXPECT_EQ(status, os::ChannelStatus::ok);
    return connection;
}

Connection acceptWithinDeadline(os::LocalListener& listener) {
    const Deadline deadline;
    return listener.accept(deadline.waitable());
}

// Members are destroyed bottom up: the connections before their listener.
struct Channel {
    std::unique_ptr<os::LocalListener> listener;
    Connection client;
    Connection server;

    bool connected() const { return client && server; }
};

// The client connects before the accept: the instance that waits takes it.
Channel openChannel(const std::string& name) {
    Channel channel;
    channel.listener = listen(name);
    if (!channel.listener) return channel;
    channel.client = connect(name);
    channel.server = acceptWithinDeadline(*channel.listener);
    return channel;
}

// Reads until size bytes came, the peer closed, or a read waited a generous time in vain.
std::string receiveAll(os::LocalConnection& connection, std::size_t size) {
    std::string received;
    std::vector<char> buffer(16 * 1024);
    while (received.size() < size) {
        const int count = connection.receive(buffer.data(), buffer.size(), generousMilliseconds);
        if (count <= 0) break;
        received.append(buffer.data(), static_cast<std::size_t>(count));
    }
    return received;
}

// Sends while the other end reads in a thread, so that data larger than the pipe holds gets through.
std::string exchange(os::LocalConnection& from, os::LocalConnection& to, const std::string& message) {
    std::string received;
    std::thread reader([&] { received = receiveAll(to, message.size()); });
    EXPECT_TRUE(from.send(message));
    reader.join();
    return received;
}

std::string processUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    std::vector<unsigned char> user(1024);
    DWORD size = 0;
    const BOOL read = GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size);
    CloseHandle(token);
    char* text = nullptr;
    if (!read || !ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text)) return {};
    std::string sid(text);
    LocalFree(text);
    return sid;
}

TEST(PipeChannel, CarriesBytesBothWaysIncludingMoreThanThePipeHolds) {
    Channel channel = openChannel(pipeName());
    ASSERT_TRUE(channel.connected());
    EXPECT_TRUE(channel.server->peerMayUse());
    EXPECT_TRUE(channel.client->peerMayUse());
    // Each end reads the user of the process at the other: here this one.
    for (const auto* end : {channel.server.get(), channel.client.get()}) {
        EXPECT_EQ(end->peer().user, processUserSid());
        EXPECT_TRUE(end->peer().trusted);
    }
    std::string large(1 << 20, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 251);

    os::LocalConnection& client = *channel.client;
    os::LocalConnection& server = *channel.server;
    const struct {
        os::LocalConnection& from;
        os::LocalConnection& to;
        std::string message;
    } cases[] = {{client, server, "ping"}, {server, client, "pong"}, {client, server, large}, {server, client, large}};
    for (const auto& step : cases) {
        const std::string received = exchange(step.from, step.to, step.message);
        EXPECT_EQ(received.size(), step.message.size());
        EXPECT_TRUE(received == step.message);
    }
}

TEST(PipeChannel, ReceiveTimesOutAndStaysUsable) {
    Channel channel = openChannel(pipeName());
    ASSERT_TRUE(channel.connected());
    char buffer[16];
    EXPECT_EQ(channel.server->receive(buffer, sizeof buffer, 50), -1);
    EXPECT_EQ(channel.client->receive(buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(exchange(*channel.client, *channel.server, "after"), "after");
    EXPECT_EQ(exchange(*channel.server, *channel.client, "back"), "back");
}

// What was sent before the close still arrives, then the end of the stream.
TEST(PipeChannel, ReadsTheEndOfTheStreamOnceThePeerHasClosed) {
    for (const bool clientCloses : {true, false}) {
        SCOPED_TRACE(clientCloses ? "client closes" : "server closes");
        Channel channel = openChannel(pipeName(clientCloses ? "-client" : "-server"));
        ASSERT_TRUE(channel.connected());
        Connection& closing = clientCloses ? channel.client : channel.server;
        Connection& staying = clientCloses ? channel.server : channel.client;
        EXPECT_TRUE(closing->send("last words"));
        closing.reset();
        EXPECT_EQ(receiveAll(*staying, 10), "last words");
        char buffer[16];
        EXPECT_EQ(staying->receive(buffer, sizeof buffer, generousMilliseconds), 0);
        EXPECT_FALSE(staying->send("anyone?"));
    }
}

// The pauses only make it likely that the calls wait when interrupted; either way they must fail.
TEST(PipeChannel, InterruptEndsAWaitingReceiveAndSendAndEveryLaterCall) {
    Channel channel = openChannel(pipeName());
    ASSERT_TRUE(channel.connected());
    ASSERT_TRUE(channel.server->send("unread"));
    char buffer[16];
    int received = 1;
    std::thread receiver([&] { received = channel.server->receive(buffer, sizeof buffer, os::infiniteWait); });
    std::this_thread::sleep_for(50ms);
    channel.server->interrupt();
    receiver.join();
    EXPECT_EQ(received, -1);

    // Nobody reads the server's end: four MiB cannot all fit in the pipe.
    bool sent = true;
    std::thread sender([&] { sent = channel.client->send(std::string(4 << 20, 'x')); });
    std::this_thread::sleep_for(50ms);
    channel.client->interrupt();
    sender.join();
    EXPECT_FALSE(sent);

    // Bytes wait for the client and the server's end has room, yet both fail at once.
    EXPECT_EQ(channel.client->receive(buffer, sizeof buffer, generousMilliseconds), -1);
    EXPECT_FALSE(channel.server->send("x"));
}

TEST(PipeChannel, AcceptReturnsNullOnStopAndServesTheNextClientAfter) {
    const std::string name = pipeName();
    const auto listener = listen(name);
    ASSERT_TRUE(listener);
    os::Event stop(false);
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop.set();
    });
    EXPECT_EQ(listener->accept(stop.waitable()), nullptr);
    stopper.join();
    EXPECT_EQ(listener->accept(stop.waitable()), nullptr);

    const Connection client = connect(name);
    const Connection server = acceptWithinDeadline(*listener);
    ASSERT_TRUE(client && server);
    EXPECT_EQ(exchange(*client, *server, "still here"), "still here");
}

// Each client but the first may find the one waiting instance taken until the accept makes
// another: it waits for one.
TEST(PipeChannel, ServesSeveralClientsAtOnce) {
    const std::string name = pipeName();
    const auto listener = listen(name);
    ASSERT_TRUE(listener);
    constexpr std::size_t count = 3;
    std::vector<Connection> clients, servers;
    clients.push_back(connect(name));
    for (std::size_t i = 1; i <= count; ++i) {
        Connection next;
        std::thread connector([&] {
            if (i < count) next = connect(name);
        });
        servers.push_back(acceptWithinDeadline(*listener));
        connector.join();
        if (next) clients.push_back(std::move(next));
    }
    ASSERT_EQ(clients.size(), count);
    for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(clients[i] && servers[i]) << i;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string request = "client " + std::to_string(i);
        EXPECT_EQ(exchange(*clients[i], *servers[i], request), request);
        EXPECT_EQ(exchange(*servers[i], *clients[i], "to " + request), "to " + request);
    }
}

TEST(PipeChannel, NothingServesAnUnknownName) {
    os::ChannelStatus status = os::ChannelStatus::ok;
    EXPECT_EQ(os::connectLocal(pipeName(), &status), nullptr);
    EXPECT_EQ(status, os::ChannelStatus::notFound);
}

TEST(PipeChannel, ASecondListenerIsInUseUntilTheFirstIsGone) {
    const std::string name = pipeName();
    auto first = listen(name);
    ASSERT_TRUE(first);
    os::ChannelStatus status = os::ChannelStatus::ok;
    EXPECT_EQ(os::listenLocal(name, &status), nullptr);
    EXPECT_EQ(status, os::ChannelStatus::inUse);
    {
        const Connection client = connect(name);
        const Connection server = acceptWithinDeadline(*first);
        ASSERT_TRUE(client && server);
        EXPECT_EQ(exchange(*client, *server, "first"), "first");
    }
    first.reset();
    EXPECT_EQ(os::connectLocal(name, &status), nullptr);
    EXPECT_EQ(status, os::ChannelStatus::notFound);

    Channel again = openChannel(name);
    ASSERT_TRUE(again.connected());
    EXPECT_EQ(exchange(*again.client, *again.server, "again"), "again");
}

// The list as the pipe holds it, read through a client's handle that asks to read it.
TEST(PipeChannel, SecurityAdmitsOnlySystemAdministratorsAndTheOwnUser) {
    const std::string name = pipeName();
    const auto listener = listen(name);
    ASSERT_TRUE(listener);
    const std::unique_ptr<void, decltype(&CloseHandle)> pipe(
        CreateFileA(name.c_str(), GENERIC_READ | READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr), CloseHandle);
    ASSERT_NE(pipe.get(), INVALID_HANDLE_VALUE);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(pipe.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    const std::unique_ptr<void, decltype(&LocalFree)> descriptorOwner(descriptor, LocalFree);

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    ASSERT_NE(dacl, nullptr);
    std::vector<std::string> admitted;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &entry));
        const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(ace->Header.AceFlags & INHERITED_ACE, 0);
        // Full access, as written or as the pipe maps it to its own rights.
        EXPECT_TRUE(ace->Mask == GENERIC_ALL || ace->Mask == FILE_ALL_ACCESS) << std::hex << ace->Mask;
        char* sid = nullptr;
        ASSERT_TRUE(ConvertSidToStringSidA(const_cast<DWORD*>(&ace->SidStart), &sid));
        admitted.emplace_back(sid);
        LocalFree(sid);
    }
    const std::string user = processUserSid();
    ASSERT_FALSE(user.empty());
    EXPECT_EQ(admitted, (std::vector<std::string>{"S-1-5-18", "S-1-5-32-544", user}));
}

// Under Wine every program runs as one user: a pipe of another user's process cannot be made
// here, so its refusal is shown by the rule the connection applies to the server's user.
TEST(PipeChannel, AClientTrustsOnlyAServerOfSystemOrItsOwnUser) {
    const std::string own = processUserSid();
    ASSERT_FALSE(own.empty());
    const struct {
        std::string server;
        std::string client;
        bool trusted;
    } cases[] = {
        {own, own, true},
        {"S-1-5-18", own, true},
        {"S-1-5-21-1004336348-1177238915-682003330-1001", own, false},
        {"S-1-5-32-544", own, false},
        {"S-1-5-19", own, false},
        {"", own, false},
        {"", "", false},
    };
    for (const auto& row : cases) EXPECT_EQ(os::win32::trustedUser(row.server, row.client), row.trusted) << row.server;

    // A server of this user passes the check.
    Channel channel = openChannel(pipeName());
    EXPECT_TRUE(channel.connected());
}

TEST(PipeChannel, TheHubsNameCarriesItsPortUnlessStandard) {
    const struct {
        std::uint16_t port;
        const char* name;
    } cases[] = {{3865, R"(\\.\pipe\Kelbrin)"},
                 {50000, R"(\\.\pipe\Kelbrin-50000)"},
                 {3866, R"(\\.\pipe\Kelbrin-3866)"}};
    for (const auto& hub : cases) EXPECT_EQ(os::hubChannelName(hub.port), hub.name) << hub.port;
}

}  // namespace
