// The hub as its clients see it: started as a user starts it, spoken to over UDP.

#include <algorithm>
#include <map>
#include <optional>

#include "hubFixture.h"

namespace {

const std::string command = "xpl-cmnd\r\n{\r\nhop=1\r\nsource=acme-remote.den\r\ntarget=*\r\n}\r\nx10.basic\r\n{\r\n"
                            "command=on\r\ndevice=a1\r\n}\r\n";

// Whatever follows the body's closing line, a second message included, is not relayed.
const std::string commandWithTrailer = command + "xpl-trig\r\n{\r\nhop=1\r\n}\r\nignored.bytes\r\n";

// What the hub relays of a text with CR LF line ends: up to the carriage return after the closing brace.
std::string relayedPart(const std::string& text) {
    const auto headerEnd = text.find("}\r\n");
    const auto bodyEnd = text.find("}\r\n", headerEnd + 1);
    return text.substr(0, bodyEnd + 2);
}

TEST_F(HubTest, LocalClientsHeartbeatComesBackByteForByte) {
    auto hub = startHub();
    auto client = localClient();
    const auto echo = announce(*client);
    ASSERT_TRUE(echo) << "no echo of the heartbeat";
    EXPECT_EQ(echo->bytes, heartbeat(client->port(), "127.0.0.1"));
    settle({client.get()});

    // With CR LF line ends the final line feed is not part of the message.
    const std::string crlf = heartbeat(client->port(), "127.0.0.1", "\r\n");
    client->sendTo(crlf, "127.0.0.1", xplPort);
    const auto crlfEcho = client->receive(10'000);
    ASSERT_TRUE(crlfEcho);
    EXPECT_EQ(crlfEcho->bytes, crlf.substr(0, crlf.size() - 1));
}

TEST_F(HubTest, EveryClientReceivesEachMessageUnchangedInAscendingPortOrder) {
    auto hub = startHub();
    std::vector<std::unique_ptr<UdpClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(localClient());
        ASSERT_TRUE(announce(*clients.back()));
    }
    settle({clients[0].get(), clients[1].get(), clients[2].get()});

    clients[1]->sendTo(commandWithTrailer, "127.0.0.1", xplPort);
    std::map<std::uint16_t, std::int64_t> arrivalByPort;
    for (auto& client : clients) {
        const auto copy = client->receive(10'000);
        ASSERT_TRUE(copy) << "client on port " << client->port() << " got nothing";
        EXPECT_EQ(copy->bytes, relayedPart(commandWithTrailer));
        EXPECT_EQ(client->receive(300), std::nullopt) << "exactly one copy";
        arrivalByPort[client->port()] = copy->arrivalNanoseconds;
    }
    std::vector<std::int64_t> arrivals;
    for (const auto& [port, arrival] : arrivalByPort) arrivals.push_back(arrival);
    EXPECT_TRUE(std::is_sorted(arrivals.begin(), arrivals.end())) << "copies go out in ascending port order";
}

// A datagram is read up to its first zero byte: what stands before it must be a whole message,
// and only that is relayed.
TEST_F(HubTest, AZeroByteEndsTheDatagramsText) {
    const std::string zero(1, '\0');
    const std::string lineFeeds = "xpl-cmnd\n{\nhop=1\nsource=acme-remote.den\ntarget=*\n}\nx10.basic\n{\ndevice=a1\n}";
    const std::string withCrLf = command.substr(0, command.size() - 2);
    const struct {
        std::string datagram;
        std::optional<std::string> relayed;
    } cases[] = {
        {lineFeeds + zero + "garbage", lineFeeds},
        {lineFeeds + "\n" + zero + "garbage", lineFeeds + "\n"},
        {withCrLf + zero + "garbage", withCrLf},
        {withCrLf + "\r\n" + zero + "xpl-cmnd\r\n", withCrLf + "\r"},
        {"xpl-cmnd\n{\nhop=1\nsource=acme-remote.den\ntarget=*\n}\nx10.basic\n{\ndevice=a" + zero + "1\n}\n", std::nullopt},
        {zero + command, std::nullopt},
    };
    auto hub = startHub();
    auto client = localClient();
    ASSERT_TRUE(announce(*client));
    settle({client.get()});
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const auto& each = cases[index];
        client->sendTo(each.datagram, "127.0.0.1", xplPort);
        // A valid message behind it shows that whatever the hub made of the first has arrived.
        client->sendTo(command, "127.0.0.1", xplPort);
        if (each.relayed) {
            const auto copy = client->receive(10'000);
            ASSERT_TRUE(copy) << "case " << index;
            EXPECT_EQ(copy->bytes, *each.relayed) << "case " << index;
        }
        const auto next = client->receive(10'000);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->bytes, relayedPart(command)) << "case " << index << " is not relayed";
    }
}

TEST_F(HubTest, MessageFromAnotherComputerIsForwardedButTeachesNothing) {
    if (!computers) GTEST_SKIP() << "another computer needs a namespace of its own; Wine's sockets are outside it";
    auto hub = startHub();
    auto known = localClient();
    ASSERT_TRUE(announce(*known));
    settle({known.get()});
    auto onNetworkAddress = localClient("192.0.2.1");
    auto onLoopback = localClient();
    UdpClient stranger("192.0.2.2", 0, &computers->peer);

    // It names addresses of the hub's computer, but it comes from elsewhere.
    const std::string fromElsewhere[] = {heartbeat(onNetworkAddress->port(), "192.0.2.1"),
                                         heartbeat(onLoopback->port(), "127.0.0.1")};
    for (const auto& text : fromElsewhere) {
        stranger.sendTo(text, "192.0.2.1", xplPort);
        const auto copy = known->receive(10'000);
        ASSERT_TRUE(copy) << "a message from another computer is still forwarded";
        EXPECT_EQ(copy->bytes, text);
    }
    known->sendTo(command, "127.0.0.1", xplPort);
    EXPECT_TRUE(known->receive(10'000));
    EXPECT_EQ(onNetworkAddress->receive(500), std::nullopt);
    EXPECT_EQ(onLoopback->receive(100), std::nullopt);

    // The same heartbeat from this computer's network address is learned.
    onNetworkAddress->sendTo(fromElsewhere[0], "192.0.2.1", xplPort);
    EXPECT_TRUE(onNetworkAddress->receive(10'000));
}

TEST_F(HubTest, TwoApplicationsAnnouncingOnePortShareTheLatestAddress) {
    if (!computers) GTEST_SKIP() << "a second address of the hub's computer needs the test's namespace";
    auto hub = startHub();
    auto onLoopback = localClient();
    ASSERT_TRUE(announce(*onLoopback));
    settle({onLoopback.get()});
    UdpClient onNetworkAddress("192.0.2.1", onLoopback->port(), &computers->hub);
    onNetworkAddress.sendTo(heartbeat(onLoopback->port(), "192.0.2.1"), "192.0.2.1", xplPort);
    ASSERT_TRUE(onNetworkAddress.receive(10'000));

    onNetworkAddress.sendTo(command, "192.0.2.1", xplPort);
    const auto copy = onNetworkAddress.receive(10'000);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->bytes, relayedPart(command));
    EXPECT_EQ(onLoopback->receive(500), std::nullopt) << "one entry per port, holding the latest address";
}

// Debian gives the host name 127.0.1.1, so an application that takes its address from the host
// name binds and announces it.
TEST_F(HubTest, ApplicationOnAnotherLoopbackAddressIsLearned) {
    if (!computers) GTEST_SKIP() << "Linux delivers the whole loopback network; Windows counts 127.0.0.1 alone";
    auto hub = startHub();
    auto client = localClient("127.0.1.1");
    ASSERT_TRUE(announce(*client, "\n", "127.0.1.1")) << "the heartbeat's echo never came";
    settle({client.get()});
    auto sender = localClient();
    sender->sendTo(command, "127.0.0.1", xplPort);
    const auto copy = client->receive(10'000);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->bytes, relayedPart(command));
}

// Bound to one address, the hub hears what reaches that address's interface, as on Windows: its
// network's broadcast, the limited broadcast and what is sent to the address, from another computer
// or from this one; and nothing of another interface. (Linux gives a socket bound to the address
// itself no broadcast at all.)
TEST_F(HubTest, BoundToOneAddressTheHubHearsThatInterfaceAlone) {
    if (!computers) GTEST_SKIP() << "the interfaces are the test's namespaces; Wine's sockets are outside them";
    const Network lan(computers->hub, "lan", "198.51.100.20/24", "198.51.100.1/24");
    const Network other(computers->hub, "other", "203.0.113.20/24", "203.0.113.1/24");
    ASSERT_TRUE(lan.ready && other.ready);
    writeRegistry("\"ListenOnAddress\"=\"198.51.100.20\"\n\"BroadcastAddress\"=\"198.51.100.255\"\n");
    auto hub = startHub();
    const UdpClient client("198.51.100.20", 0, hubSide());
    ASSERT_TRUE(announce(client, "\n", "198.51.100.20", "198.51.100.20"));
    settle({&client});

    const UdpClient lanComputer("198.51.100.1", 0, &lan.peer);
    const UdpClient otherComputer("203.0.113.1", 0, &other.peer);
    const UdpClient localApplication("198.51.100.20", 0, hubSide());
    const struct {
        const char* what;
        const UdpClient& sender;
        const char* to;
        bool heard;
    } cases[] = {
        {"the network's broadcast", lanComputer, "198.51.100.255", true},
        {"the limited broadcast", lanComputer, "255.255.255.255", true},
        {"the hub's address", lanComputer, "198.51.100.20", true},
        {"a local application's broadcast", localApplication, "198.51.100.255", true},
        {"another network's broadcast", otherComputer, "203.0.113.255", false},
        {"the limited broadcast on another network", otherComputer, "255.255.255.255", false},
        {"this computer's address on another network", otherComputer, "203.0.113.20", false},
    };
    int number = 0;
    for (const auto& entry : cases) {
        const std::string text = "xpl-cmnd\n{\nhop=1\nsource=acme-remote.den\ntarget=*\n}\nx10.basic\n{\ndevice=a" +
                                 std::to_string(++number) + "\ncommand=on\n}\n";
        entry.sender.sendTo(text, entry.to, xplPort);
        const auto copy = client.receive(entry.heard ? 10'000 : 1'000);
        ASSERT_EQ(copy.has_value(), entry.heard) << entry.what;
        if (copy) {
            EXPECT_EQ(copy->bytes, text) << entry.what;
        }
    }
}

TEST_F(HubTest, HeartbeatAnnouncingTheHubsOwnPortIsNotLearned) {
    auto hub = startHub();
    auto client = localClient();
    ASSERT_TRUE(announce(*client));
    settle({client.get()});
    client->sendTo(heartbeat(xplPort, "127.0.0.1"), "127.0.0.1", xplPort);
    ASSERT_TRUE(client->receive(10'000));
    client->sendTo(command, "127.0.0.1", xplPort);
    ASSERT_TRUE(client->receive(10'000));
    // Had the hub learned itself, every message would circle back to it without end.
    EXPECT_EQ(client->receive(1000), std::nullopt);
}

TEST_F(HubTest, UnknownWordsPrintTheUsageTextAndExitWithMinusOne) {
    const std::vector<std::string> commandLines[] = {{"/Bogus"}, {"-Install"}, {"/Install", "/Run"}, {"/run", "x"}};
    for (const auto& arguments : commandLines) {
        HubProcess process(programCommand(arguments), hubSide(), environment());
        const Finished finished = process.finish(60'000);
        EXPECT_EQ(finished.exitCode, 255) << arguments[0];
        // The program path as it was typed stands three times.
        const std::string prefix = "\n\nUsage:\n\nTo Install this as a service use ";
        ASSERT_EQ(finished.output.rfind(prefix, 0), 0u) << finished.output;
        const std::string path = finished.output.substr(prefix.size(), finished.output.find(" /install") - prefix.size());
        EXPECT_NE(path.find(Target::current().isWindows() ? "kelbrin.exe" : Target::current().program),
                  std::string::npos);
        EXPECT_EQ(finished.output, prefix + path + " /install\nTo Uninstall use " + path +
                                       " /uninstall\n\nUse no command line arguments to run " + path +
                                       " as a console application\n");
    }
}

TEST_F(HubTest, RunTypedInAConsoleRunsTheHub) {
    auto hub = startHub({"/Run"});
    auto client = localClient();
    EXPECT_TRUE(announce(*client));
}

}  // namespace
