// Linux only: the hub's send socket hears of the errors its copies meet, and of errors that
// another computer forges from a raw socket. Only this computer's own reports of a closed port
// make the transport name a client as gone; no report costs a copy.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../system/icmpForger.h"
#include "../system/network.h"
#include "udpTestSupport.h"

namespace {

using udptest::address;

constexpr int patience = 10'000;  // milliseconds, for what is on its way

// The hub's way of sending, in the namespace of the test: it asks to hear of errors.
class HubSide : public udptest::Probe {
public:
    HubSide() : Probe(true) {
        listenOnAddress = 0;
        listenToFilter = false;
        listenToAddresses.clear();
        watchesUnreachable = true;
        countInto(&counters);
    }
    // The port the system gave the send socket at its first send.
    std::uint16_t sendPort() const {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        getsockname(static_cast<int>(sendSocket), reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }
    bool reportWaiting(std::uint32_t timeoutMilliseconds) const {
        const os::Waitable one[] = {reportEvent};
        return os::waitForAny(one, timeoutMilliseconds) == 0;
    }
    // Sends one copy to the client as the hub sends a message's copies; true when it went out.
    bool sendCopy(const std::string& text, std::uint16_t port) {
        const os::OutgoingDatagram copy{text.data(), text.size(), address("192.0.2.1"), port};
        std::vector<std::size_t> unsent;
        sendCopies(std::span(&copy, 1), unsent);
        return unsent.empty();
    }

    xpl::TrafficCounters counters;
};

class UdpErrorReports : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        computers = new TwoComputers;
        ASSERT_TRUE(computers->ready) << "a network namespace needs root";
        // Every socket and address lookup of the test is the hub computer's.
        ASSERT_TRUE(computers->hub.enter());
    }
    static void TearDownTestSuite() { delete computers; }

    void SetUp() override {
        ASSERT_TRUE(hub.connect());
        ASSERT_TRUE(forger.valid());
        ASSERT_TRUE(hub.sendCopy("first", client->port()));
        ASSERT_TRUE(client->receive(patience));
    }
    void TearDown() override { hub.disconnect(); }

    // The hub's copy to the client, as a forged error would quote it.
    QuotedDatagram copyToClient() const { return {"192.0.2.1", hub.sendPort(), "192.0.2.1", client->port()}; }
    void expectNoCopyLost() const {
        EXPECT_EQ(hub.counters.copiesFailed.read(), 0u);
        EXPECT_EQ(hub.counters.reconnections.read(), 0u);
    }
    // The client's port closes, and this computer's report of it names the port at the address
    // the copy went to, which is no loopback address here.
    void expectClosedPortNamed() {
        const std::uint16_t closed = client->port();
        client.reset();
        EXPECT_TRUE(hub.sendCopy("to nobody", closed));
        ASSERT_TRUE(hub.reportWaiting(patience));
        EXPECT_EQ(hub.takeUnreachableReports(), 1u);
        ASSERT_EQ(hub.getUnreachable().size(), 1u);
        EXPECT_EQ(hub.getUnreachable()[0].address, address("192.0.2.1"));
        EXPECT_EQ(hub.getUnreachable()[0].port, closed);
    }

    static TwoComputers* computers;
    const udptest::SocketLibrary library;
    const udptest::RegistrySettings noKey;
    HubSide hub;
    std::unique_ptr<UdpClient> client = std::make_unique<UdpClient>("192.0.2.1", 0);
    IcmpForger forger{computers->peer};
};

TwoComputers* UdpErrorReports::computers = nullptr;

// Whatever its kind, an error from another computer is counted and set aside; the send that
// it fails goes out again, and no client is named as gone.
TEST_F(UdpErrorReports, AnErrorFromAnotherComputerIsCountedAndSetAside) {
    std::uint64_t ignored = 0;
    for (const IcmpKind& kind : errorKinds) {
        SCOPED_TRACE(kind.name);
        ASSERT_TRUE(forger.send(kind, "192.0.2.1", copyToClient()));
        ASSERT_TRUE(hub.reportWaiting(patience));
        const std::string text = std::string("after ") + kind.name;
        EXPECT_TRUE(hub.sendCopy(text, client->port()));
        const auto received = client->receive(patience);
        ASSERT_TRUE(received);
        EXPECT_EQ(received->bytes, text);
        EXPECT_EQ(hub.counters.errorReportsIgnored.read(), ++ignored);
        EXPECT_TRUE(hub.getUnreachable().empty());
    }
    EXPECT_EQ(hub.counters.copiesSent.read(), 1 + std::size(errorKinds));
    expectNoCopyLost();
}

TEST_F(UdpErrorReports, AClosedPortOfThisComputerIsStillNamed) {
    expectClosedPortNamed();
    EXPECT_EQ(hub.counters.errorReportsIgnored.read(), 0u);
    expectNoCopyLost();
}

// Another computer forges a port unreachable that claims to come from this one, and the sysctls
// let it in: it is set aside all the same, and this computer's own report is still believed.
TEST_F(UdpErrorReports, AReportClaimingThisComputerFromAnotherIsSetAside) {
    const SourcesLetIn sourcesLetIn(computers->hub, "veth0");
    std::uint64_t ignored = 0;
    for (const char* claimed : {"192.0.2.1", "127.0.0.1"}) {
        SCOPED_TRACE(claimed);
        const IcmpForger impostor(computers->peer, claimed);
        ASSERT_TRUE(impostor.valid());
        ASSERT_TRUE(impostor.send(portUnreachable, "192.0.2.1", copyToClient()));
        ASSERT_TRUE(hub.reportWaiting(patience)) << "the sysctls let the forged report in";
        EXPECT_EQ(hub.takeUnreachableReports(), 1u);
        EXPECT_TRUE(hub.getUnreachable().empty());
        EXPECT_EQ(hub.counters.errorReportsIgnored.read(), ++ignored);
    }
    expectClosedPortNamed();
    EXPECT_EQ(hub.counters.errorReportsIgnored.read(), ignored);
    expectNoCopyLost();
}

// Each error fails the send after it; under a flood the retry meets the next one.
TEST_F(UdpErrorReports, AFloodOfErrorsCostsNoCopy) {
    const QuotedDatagram quoted[] = {copyToClient(), {"192.0.2.1", hub.sendPort(), "192.0.2.1", 50123},
                                     {"127.0.0.1", hub.sendPort(), "127.0.0.1", client->port()}};
    std::atomic<bool> stop = false;
    std::size_t forged = 0;
    std::thread flood([&] { forged = forger.flood("192.0.2.1", quoted, stop, std::chrono::seconds(60)); });
    // Until the reports are there in numbers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (hub.counters.errorReportsIgnored.read() < 1000 && std::chrono::steady_clock::now() < deadline) {
        hub.reportWaiting(100);
        hub.takeUnreachableReports();
    }
    constexpr int copies = 3000;
    int arrived = 0;
    for (int number = 0; number < copies; ++number) {
        const std::string text = "copy " + std::to_string(number);
        EXPECT_TRUE(hub.sendCopy(text, client->port())) << number;
        const auto received = client->receive(patience);
        if (received && received->bytes == text) ++arrived;
    }
    stop = true;
    flood.join();
    EXPECT_EQ(arrived, copies);
    expectNoCopyLost();
    EXPECT_TRUE(hub.getUnreachable().empty());
    EXPECT_GT(hub.counters.errorReportsIgnored.read(), 1000u) << forged << " forged";
}

}  // namespace
