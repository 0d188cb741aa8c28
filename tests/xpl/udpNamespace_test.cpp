// Linux only: in a network namespace of its own, this computer has exactly the addresses the
// test gives it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "os/clock.h"
#include "udpTestSupport.h"

namespace {

using udptest::address;

int controlSocket() { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

bool bringUp(const char* interface) {
    const int fd = controlSocket();
    ifreq request{};
    std::strncpy(request.ifr_name, interface, IFNAMSIZ - 1);
    bool done = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    done = done && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return done;
}

// An address on a label of the loopback interface (lo:1, lo:2), which getifaddrs lists after
// lo's own 127.0.0.1.
bool addAddress(const char* label, const char* dotted) {
    const int fd = controlSocket();
    ifreq request{};
    std::strncpy(request.ifr_name, label, IFNAMSIZ - 1);
    auto* where = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
    where->sin_family = AF_INET;
    where->sin_addr.s_addr = address(dotted);
    const bool done = ioctl(fd, SIOCSIFADDR, &request) == 0;
    close(fd);
    return done;
}

// The calling thread without CAP_NET_RAW, as an ordinary user runs a companion program, while
// the object lives: its effective set alone, so that the capability can be taken up again.
class WithoutRawNetworking {
public:
    WithoutRawNetworking() {
        syscall(SYS_capget, &header, kept);
        __user_cap_data_struct lowered[2] = {kept[0], kept[1]};
        lowered[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
        dropped = syscall(SYS_capset, &header, lowered) == 0;
    }
    ~WithoutRawNetworking() { syscall(SYS_capset, &header, kept); }
    WithoutRawNetworking(const WithoutRawNetworking&) = delete;
    WithoutRawNetworking& operator=(const WithoutRawNetworking&) = delete;

    bool dropped = false;

private:
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct kept[2] = {};
};

class UdpNamespace : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "a network namespace needs root";
        ASSERT_TRUE(bringUp("lo"));
        ASSERT_TRUE(addAddress("lo:1", "192.0.2.10"));
        ASSERT_TRUE(addAddress("lo:2", "192.0.2.20"));
    }

    const udptest::RegistrySettings noKey;
};

TEST_F(UdpNamespace, AdvertisesTheFirstAddressThatIsNotLoopback) {
    std::vector<std::uint32_t> own;
    ASSERT_TRUE(os::hostAddresses(&own));
    ASSERT_EQ(own, (std::vector{address("127.0.0.1"), address("192.0.2.10"), address("192.0.2.20")}));

    udptest::Probe probe(true);
    EXPECT_EQ(probe.remoteIp, "127.0.0.1");
    ASSERT_TRUE(probe.connect());
    EXPECT_EQ(probe.localAddresses, own);
    EXPECT_EQ(probe.remoteIp, "192.0.2.10");

    // The heartbeat carries it.
    udptest::Probe listener(true);
    ASSERT_TRUE(listener.connect());
    probe.setDestinationAddress(address("127.0.0.1"));
    probe.setDestinationPort(listener.getListenPort());
    probe.sendHeartbeat("acme-test.ns", 5, "1.0", false, false);
    xpl::xplMsg* heartbeat = listener.receive(os::Waitable{}, 10'000);
    ASSERT_NE(heartbeat, nullptr);
    EXPECT_EQ(heartbeat->getValue("remote-ip", 0), "192.0.2.10");
    heartbeat->release();
    probe.disconnect();
    listener.disconnect();
}

TEST_F(UdpNamespace, LocalAddressesAreTheInterfaces) {
    const udptest::Probe probe(true);
    EXPECT_TRUE(probe.isLocalAddress(address("192.0.2.10")));
    EXPECT_TRUE(probe.isLocalAddress(address("192.0.2.20")));
    EXPECT_TRUE(probe.isLocalAddress(address("127.0.0.1")));
    EXPECT_FALSE(probe.isLocalAddress(address("198.51.100.7")));
    EXPECT_FALSE(probe.isLocalAddress(address("192.0.2.11")));
}

// Bound to a namespace address, the transport advertises the setting's text unchanged.
TEST_F(UdpNamespace, ListensOnTheConfiguredAddress) {
    const udptest::RegistrySettings registry(udptest::Settings{{"ListenOnAddress", {"192.0.2.20"}}});
    udptest::Probe probe(false);
    const udptest::EventRecorder recorder;
    ASSERT_TRUE(probe.connect());
    EXPECT_EQ(probe.getListenPort(), 3865);
    EXPECT_EQ(probe.remoteIp, "192.0.2.20");
    EXPECT_TRUE(probe.localAddresses.empty());
    EXPECT_EQ(recorder.events(), std::vector{udptest::information("Listening to port 3865 on 192.0.2.20")});
    probe.disconnect();
}

// Tied to its address's interface by the first port it tries, the socket keeps that tie for the
// next: tying it anew would take CAP_NET_RAW, which an ordinary user lacks.
TEST_F(UdpNamespace, BoundToOneAddressAnUnprivilegedClientSearchesPastATakenPort) {
    const udptest::RegistrySettings registry(udptest::Settings{{"ListenOnAddress", {"192.0.2.20"}}});
    const udptest::Sender holder;
    ASSERT_TRUE(os::bindReceiveSocket(holder.socketHandle(), address("192.0.2.20"), 50000));
    const WithoutRawNetworking unprivileged;
    ASSERT_TRUE(unprivileged.dropped);
    udptest::Probe probe(true);
    probe.setPatience({1, os::Waitable{}});
    ASSERT_TRUE(probe.connect()) << probe.getFault();
    EXPECT_EQ(probe.getListenPort(), 50001);
    probe.disconnect();
}

// Linux itself refuses a ListenOn address of another computer: every attempt files its error
// and pauses, until the address becomes one of this computer's.
udptest::Probe* retrying = nullptr;
std::vector<std::uint32_t> pauses;

void pauseThenMoveToALocalAddress(std::uint32_t milliseconds) {
    pauses.push_back(milliseconds);
    if (pauses.size() == 3) retrying->listenOnAddress = address("192.0.2.10");
}

TEST_F(UdpNamespace, RetriesWhileTheListenOnAddressIsAnotherComputers) {
    const udptest::RegistrySettings registry(udptest::Settings{{"ListenOnAddress", {"198.51.100.7"}}});
    udptest::Probe probe(false);
    const udptest::EventRecorder recorder;
    retrying = &probe;
    os::replaceSleep(pauseThenMoveToALocalAddress);
    EXPECT_TRUE(probe.connect());
    os::replaceSleep(nullptr);
    EXPECT_EQ(pauses, (std::vector<std::uint32_t>{5000, 5000, 5000}));
    const auto refused = udptest::error("Unable to bind to a port on 198.51.100.7");
    EXPECT_EQ(recorder.events(), (std::vector{refused, refused, refused,
                                              udptest::information("Listening to port 3865 on 192.0.2.10")}));
    EXPECT_EQ(probe.remoteIp, "198.51.100.7");
    probe.disconnect();
}

}  // namespace
