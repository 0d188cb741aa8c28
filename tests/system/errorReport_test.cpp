// Linux only: ICMP errors that another computer forges against the hub's send socket, from a raw
// socket in the peer namespace, and the real report of a closed port of the hub's computer.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "hubFixture.h"
#include "icmpForger.h"

namespace {

const std::string numbered = "xpl-cmnd\n{\nhop=1\nsource=acme-remote.den\ntarget=*\n}\ncontrol.basic\n{\nnumber=";

std::string message(int number) { return numbered + std::to_string(number) + "\n}\n"; }

class ErrorReportTest : public HubTest {
protected:
    void SetUp() override {
        if (Target::current().isWindows()) GTEST_SKIP() << "Windows reports no ICMP error on a send socket";
        HubTest::SetUp();
    }

    // A client at the hub computer's network address, which its heartbeats tell the network.
    std::unique_ptr<UdpClient> announcedClient() {
        auto client = localClient("192.0.2.1");
        EXPECT_TRUE(announce(*client, "\n", "192.0.2.1"));
        settle({client.get()});
        return client;
    }

    // The UDP port of the hub's other socket than its receive socket: the one it sends from.
    std::uint16_t hubSendPort(const HubProcess& hub) const {
        const std::string command = "ip netns exec " + computers->hub.name() + " ss -Hunap";
        FILE* listing = popen(command.c_str(), "r");
        if (!listing) return 0;
        const std::regex socket(R"(\S+:(\d+)\s+\S+\s+users:\(\(\"kelbrin\",pid=(\d+),)");
        std::uint16_t port = 0;
        char line[512];
        while (std::fgets(line, sizeof line, listing)) {
            std::cmatch found;
            if (!std::regex_search(line, found, socket) || std::stoi(found[2]) != hub.processId()) continue;
            if (std::stoi(found[1]) != xplPort) port = static_cast<std::uint16_t>(std::stoi(found[1]));
        }
        pclose(listing);
        return port;
    }

    bool isListed(std::uint16_t port) {
        const auto clients = askJson("clients");
        return clients && std::any_of(clients->begin(), clients->end(),
                                      [&](const nlohmann::json& client) { return client["port"] == port; });
    }

    // What no report, forged or real, may have moved.
    static void expectNoCopyLost(const Counters& before, const Counters& after) {
        for (const char* name : {"copiesFailed", "clientsDropped", "reconnections"}) {
            EXPECT_EQ(after.at(name), before.at(name)) << name;
        }
    }
};

// Another computer names a live client's port as closed: the hub keeps it and counts the report.
// So it does when the report claims to come from the hub's computer, which its sysctls let in.
TEST_F(ErrorReportTest, AForgedPortUnreachableKeepsTheClient) {
    const SourcesLetIn sourcesLetIn(computers->hub, "veth0");
    auto hub = startHub();
    auto client = announcedClient();
    ASSERT_TRUE(waitForChannel());
    const std::uint16_t sendPort = hubSendPort(*hub);
    ASSERT_NE(sendPort, 0);
    const Counters before = counters();
    // The forger's own address, then the hub computer's, then a loopback one.
    for (const char* claimed : {"", "192.0.2.1", "127.0.0.1"}) {
        const IcmpForger forger(computers->peer, claimed);
        ASSERT_TRUE(forger.valid());
        for (int report = 0; report < 3; ++report) {
            ASSERT_TRUE(forger.send(portUnreachable, "192.0.2.1", {"192.0.2.1", sendPort, "192.0.2.1", client->port()}));
        }
    }
    const Counters after = countersAfter(before, {{"errorReportsIgnored", 9}});
    EXPECT_EQ(after.at("errorReportsIgnored") - before.at("errorReportsIgnored"), 9u);

    localClient()->sendTo(message(1), "127.0.0.1", xplPort);
    const auto copy = client->receive(10'000);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->bytes, message(1));
    expectNoCopyLost(before, counters());
    EXPECT_TRUE(isListed(client->port()));
    const Finished status = ctl({"status"});
    EXPECT_TRUE(std::regex_search(status.output, std::regex("\nerror reports ignored +9\n"))) << status.output;
}

// This computer's own report of a closed port still makes the hub forget the client at once,
// at an address that is not loopback.
TEST_F(ErrorReportTest, ARealPortUnreachableAtTheNetworkAddressForgetsTheClient) {
    auto hub = startHub();
    auto stays = announcedClient();
    auto leaves = announcedClient();
    ASSERT_TRUE(waitForChannel());
    const std::uint16_t closed = leaves->port();
    const Counters before = counters();
    leaves.reset();
    for (int number = 0; number < 2; ++number) {
        stays->sendTo(message(number), "127.0.0.1", xplPort);
        ASSERT_TRUE(stays->receive(10'000));
    }
    const Counters after = countersAfter(before, {{"clientsDropped", 1}});
    EXPECT_EQ(after.at("clientsDropped") - before.at("clientsDropped"), 1u);
    EXPECT_EQ(after.at("errorReportsIgnored"), before.at("errorReportsIgnored"));
    EXPECT_EQ(after.at("copiesFailed"), before.at("copiesFailed"));
    EXPECT_FALSE(isListed(closed));
    EXPECT_TRUE(isListed(stays->port()));
}

// Every error queued on the socket fails the hub's next send; a flood of them, of every kind,
// costs no message, drops no client and reopens no socket.
TEST_F(ErrorReportTest, AFloodOfForgedErrorsCostsNoMessage) {
    auto hub = startHub();
    auto client = announcedClient();
    ASSERT_TRUE(waitForChannel());
    const std::uint16_t sendPort = hubSendPort(*hub);
    ASSERT_NE(sendPort, 0);
    const Counters before = counters();
    IcmpForger forger(computers->peer);
    ASSERT_TRUE(forger.valid());
    const QuotedDatagram quoted[] = {{"192.0.2.1", sendPort, "192.0.2.1", client->port()},
                                     {"192.0.2.1", sendPort, "192.0.2.1", 50999},
                                     {"127.0.0.1", sendPort, "127.0.0.1", client->port()}};
    std::atomic<bool> stop = false;
    std::thread flood([&] { forger.flood("192.0.2.1", quoted, stop, std::chrono::seconds(60)); });
    // The flood is under way before the first message.
    countersAfter(before, {{"errorReportsIgnored", 1000}});

    auto sender = localClient();
    constexpr int messages = 200;
    std::set<std::string> arrived;
    // A hub that dropped the client sends it nothing more: a few misses end the wait.
    for (int number = 0, missed = 0; number < messages && missed < 5; ++number) {
        sender->sendTo(message(number), "127.0.0.1", xplPort);
        if (const auto copy = client->receive(1'000)) {
            arrived.insert(copy->bytes);
        } else {
            ++missed;
        }
    }
    for (int late = 0; late < messages && arrived.size() < messages; ++late) {
        const auto copy = client->receive(500);
        if (!copy) break;
        arrived.insert(copy->bytes);
    }
    stop = true;
    flood.join();
    EXPECT_EQ(arrived.size(), static_cast<std::size_t>(messages));
    const Counters after = counters();
    expectNoCopyLost(before, after);
    EXPECT_GT(after.at("errorReportsIgnored") - before.at("errorReportsIgnored"), 1000u);
    EXPECT_TRUE(isListed(client->port()));
}

}  // namespace
