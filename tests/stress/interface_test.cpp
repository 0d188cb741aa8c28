// The hub listens on the address of a network interface, and the address goes away while traffic
// flows: the hub says so with its texts, tries again on its schedule without spinning, and relays
// again once the address is back.

#include <signal.h>

#include <chrono>
#include <memory>
#include <thread>

#include "load.h"
#include "processFigures.h"
#include "stressFixture.h"

namespace {

const std::string interfaceAddress = "192.0.2.1";
const std::string listening = "Listening to port 3865 on " + interfaceAddress;
// Each failed attempt files the event, and beside it the line that gives the system's reason.
const std::string bindFailed = "Unable to bind to a port on " + interfaceAddress + ": Cannot assign requested address";

std::string command(const std::string& word) {
    return "xpl-cmnd\n{\nhop=1\nsource=acme-iface.test\ntarget=*\n}\nx10.basic\n{\ncommand=" + word + "\n}\n";
}

class InterfaceTest : public StressTest {
protected:
    bool changeAddress(const char* verb) {
        return runCommand("ip -n " + computers->hub.name() + " addr " + verb + " " + interfaceAddress + "/24 dev veth0");
    }
    // Announces the client on the interface's address until the hub echoes its heartbeat.
    static bool announceOnInterface(const UdpClient& client) {
        const std::string announcement = heartbeat(client.port(), interfaceAddress);
        for (int attempt = 0; attempt < 100; ++attempt) {
            client.sendTo(announcement, interfaceAddress, xplPort);
            for (auto copy = client.receive(200); copy; copy = client.receive(0)) {
                if (copy->bytes == announcement) return true;
            }
        }
        return false;
    }
    // Until the message reaches the client; the copies of the flood on the way are passed over.
    static bool reaches(const UdpClient& client, const std::string& message) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            client.sendTo(message, interfaceAddress, xplPort);
            for (auto copy = client.receive(500); copy; copy = client.receive(100)) {
                if (copy->bytes == message) return true;
            }
        }
        return false;
    }
};

TEST_F(InterfaceTest, ALostAddressIsReportedRetriedCalmlyAndRelayedAgainOnceBack) {
    if (Target::current().isWindows()) GTEST_SKIP() << "Wine's sockets live outside the test's namespaces";
    writeRegistry("\"ListenOnAddress\"=\"" + interfaceAddress + "\"\n");
    auto hub = startHubWithConsole();
    ASSERT_TRUE(waitForEvent(*hub, listening, 1, 30)) << hub->errorsSoFar(0);
    // Ten clients keep the hub busy enough that datagrams wait for it when the address goes.
    std::vector<std::unique_ptr<UdpClient>> clients;
    for (int count = 0; count < 10; ++count) {
        clients.push_back(std::make_unique<UdpClient>(interfaceAddress, 0));
        ASSERT_TRUE(announceOnInterface(*clients.back()));
    }
    const UdpClient& client = *clients.front();

    const auto started = std::chrono::steady_clock::now();
    ScenarioFigures figures{"lost interface", 0, 0, 0, sampleHub(*hub), {}};
    Senders flood(2, {command("on")}, 600, interfaceAddress);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The hub learns of the loss only when it sends. It keeps up with the flood, so it is held
    // while the address goes: the datagrams queued meanwhile make it send from an address that is
    // no more.
    hub->signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bool removed = changeAddress("del");
    hub->signal(SIGCONT);
    ASSERT_TRUE(removed);
    ASSERT_TRUE(waitForEvent(*hub, bindFailed, 1, 30)) << hub->errorsSoFar(0);
    const auto firstFailure = std::chrono::steady_clock::now();
    figures.datagramsSent = flood.stop();
    const HubSample waiting = sampleHub(*hub);
    ASSERT_TRUE(waitForEvent(*hub, bindFailed, 2, 30)) << "tried again";
    const double pause = std::chrono::duration<double>(std::chrono::steady_clock::now() - firstFailure).count();
    const HubSample retried = sampleHub(*hub);
    EXPECT_GE(pause, 4.0) << "the first pause lasts five seconds";
    EXPECT_LE(pause, 8.0) << "the first pause lasts five seconds";
    EXPECT_LT(retried.cpuSeconds - waiting.cpuSeconds, 0.25) << "no busy loop while it waits";

    ASSERT_TRUE(changeAddress("add"));
    ASSERT_TRUE(waitForEvent(*hub, listening, 2, 30)) << hub->errorsSoFar(0);
    // A client whose copy could not be sent was forgotten, as the hub does with any such client:
    // it is back with its next heartbeat.
    ASSERT_TRUE(announceOnInterface(client));
    EXPECT_TRUE(reaches(client, command("after"))) << "relays again";
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    figures.end = sampleHub(*hub);
    printFigures(figures);
    std::printf("[stress lost interface] first retry after %.1f s; hub CPU while waiting %.3f s\n", pause,
                retried.cpuSeconds - waiting.cpuSeconds);
    EXPECT_FALSE(hasEnded(hub->processId())) << "the hub stays up";
}

}  // namespace
