// Linux only: with ListenOnAddress set, the hub's receive socket is tied to the interface that
// holds the address. When that interface is made again, or the address moves to another, the hub
// binds again, says so once, and hears what is sent to the address.

#include <chrono>
#include <functional>

#include "hubFixture.h"

namespace {

const std::string hubAddress = "192.0.2.1";
const std::string listening = "Listening to port 3865 on " + hubAddress;
const std::string boundAgain = "The interface that holds " + hubAddress + " changed: binding to it again";

class InterfaceChangeTest : public HubTest {
protected:
    void SetUp() override {
        if (Target::current().isWindows()) GTEST_SKIP() << "Windows ties no socket to an interface";
        HubTest::SetUp();
    }

    bool inHubComputer(const std::string& ipCommand) const {
        return runCommand("ip -n " + computers->hub.name() + " " + ipCommand);
    }

    // Whether the hub echoes, within the time, the heartbeat that a client of its computer sends
    // to its address: the socket made for each try has the address as it is now.
    bool hearsItsAddress(std::chrono::seconds within) const {
        const UdpClient client(hubAddress, 0, hubSide());
        const std::string announcement = heartbeat(client.port(), hubAddress);
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline) {
            client.sendTo(announcement, hubAddress, xplPort);
            for (auto copy = client.receive(200); copy; copy = client.receive(0)) {
                if (copy->bytes == announcement) return true;
            }
        }
        return false;
    }
};

struct Change {
    const char* name;
    std::function<bool()> make;
};

// One hub through each change in turn, as an interface of a computer comes and goes.
TEST_F(InterfaceChangeTest, TheHubFollowsItsAddressToTheInterfaceThatHoldsItNow) {
    writeRegistry("\"ListenOnAddress\"=\"" + hubAddress + "\"\n");
    // Another network of the hub's computer, where the address moves.
    const Network other(computers->hub, "veth2", "198.51.100.1/24", "198.51.100.2/24");
    ASSERT_TRUE(other.ready);
    HubProcess hub(programCommand({}), hubSide(), environment(), ErrorsTo::terminal);
    ASSERT_TRUE(consoleShows(hub, listening, 30'000)) << hub.errorsSoFar(0);
    ASSERT_TRUE(hearsItsAddress(std::chrono::seconds(30)));

    const Change changes[] = {
        {"the interface removed and made again",
         [&] {
             return inHubComputer("link del veth0") &&
                    linkNamespaces(computers->hub, "veth0", hubAddress + "/24", computers->peer, "192.0.2.2/24");
         }},
        {"the address moved to another interface",
         [&] { return inHubComputer("addr del " + hubAddress + "/24 dev veth0") &&
                      inHubComputer("addr add " + hubAddress + "/24 dev veth2"); }},
    };
    std::size_t made = 0;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        ASSERT_TRUE(change.make());
        ++made;
        EXPECT_TRUE(hearsItsAddress(std::chrono::seconds(10)));
        const std::string console = unbrokenConsoleText(hub.errorsSoFar(500));
        EXPECT_EQ(occurrences(console, boundAgain), made) << console;
        EXPECT_EQ(occurrences(console, listening), made + 1) << console;
    }
}

}  // namespace
