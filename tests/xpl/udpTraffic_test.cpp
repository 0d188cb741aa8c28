#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "os/event.h"
#include "udpTestSupport.h"

namespace {

using udptest::address;
using udptest::EventRecorder;
using udptest::messageOfLength;
using udptest::Probe;
using udptest::Sender;

constexpr std::uint32_t patience = 10'000;  // for datagrams that are on their way

// A client-mode transport on any local address without a filter, whatever the registry holds.
class LoopbackProbe : public Probe {
public:
    LoopbackProbe() : Probe(true) {
        listenOnAddress = 0;
        listenToFilter = false;
        listenToAddresses.clear();
    }
};

class UdpTraffic : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(receiver.connect());
        ASSERT_TRUE(sender.valid());
        recorder.clear();
    }
    void TearDown() override { receiver.disconnect(); }

    // A datagram sent to the receiver, and waiting there when this returns.
    void deliver(const std::string& datagram) {
        ASSERT_TRUE(sender.sendTo(receiver.getListenPort(), datagram));
        ASSERT_TRUE(receiver.datagramWaiting(patience));
    }
    // No reconnection happened since SetUp: the receive socket was not opened again.
    void expectNoReconnection(std::uint16_t port) {
        EXPECT_EQ(receiver.getListenPort(), port);
        EXPECT_EQ(recorder.countOfType(Logger::informationType), 0u);
    }
    // Receives the next message and checks that its text is the one sent.
    void expectMessage(const std::string& text, xpl::xplMsg* message) {
        ASSERT_NE(message, nullptr);
        const char* received = nullptr;
        const std::int32_t length = message->getText(&received);
        EXPECT_EQ(std::string(received, static_cast<std::size_t>(length)), text);
        message->release();
    }

    const udptest::SocketLibrary library;
    EventRecorder recorder;
    LoopbackProbe receiver;
    Sender sender;
};

TEST_F(UdpTraffic, ADatagramOfTheLongestLengthArrivesWhole) {
    const std::string text = messageOfLength(2047);
    ASSERT_EQ(text.size(), 2047u);
    deliver(text);
    expectMessage(text, receiver.receive(os::Waitable{}, patience));
    EXPECT_EQ(receiver.getSenderAddress(), address("127.0.0.1"));
}

// Too long for the buffer: that datagram alone is dropped, the socket stays and the next
// datagram arrives. Its first 2047 bytes hold a whole message, so a datagram cut short
// instead of dropped would show as a message.
std::string tooLong(std::size_t length) { return messageOfLength(2047) + std::string(length - 2047, '\n'); }

TEST_F(UdpTraffic, ALongerDatagramIsDroppedAloneWithoutReconnecting) {
    const std::uint16_t port = receiver.getListenPort();
    const std::string next = messageOfLength(300);
    for (const std::size_t length : {2048u, 4000u}) {
        SCOPED_TRACE(length);
        deliver(tooLong(length));
        ASSERT_TRUE(sender.sendTo(port, next));
        EXPECT_EQ(receiver.receive(os::Waitable{}, patience), nullptr);
        expectNoReconnection(port);
        expectMessage(next, receiver.receive(os::Waitable{}, patience));
    }
    // The same without waiting first.
    deliver(tooLong(2048));
    EXPECT_EQ(receiver.receive(os::Waitable{}, 0), nullptr);
    expectNoReconnection(port);
}

TEST_F(UdpTraffic, NothingWaitingWithoutTimeYieldsNoneWithoutReconnecting) {
    const std::uint16_t port = receiver.getListenPort();
    EXPECT_EQ(receiver.receive(os::Waitable{}, 0), nullptr);
    EXPECT_EQ(receiver.receive(os::Waitable{}, 0), nullptr);
    expectNoReconnection(port);
    const std::string text = messageOfLength(200);
    deliver(text);
    expectMessage(text, receiver.receive(os::Waitable{}, 0));
}

TEST_F(UdpTraffic, AWaitingDatagramComesBeforeTheCallersSignal) {
    const os::Event stop(true);
    const std::string text = messageOfLength(120);
    deliver(text);
    expectMessage(text, receiver.receive(stop.waitable(), os::infiniteWait));

    // Nothing waiting: the signal ends the wait, however long it could have been.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(receiver.receive(stop.waitable(), os::infiniteWait), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    expectNoReconnection(receiver.getListenPort());
}

TEST_F(UdpTraffic, ATimeOutYieldsNone) {
    const os::Event stop(false);
    EXPECT_EQ(receiver.receive(stop.waitable(), 50), nullptr);
    EXPECT_EQ(receiver.receive(os::Waitable{}, 50), nullptr);
    expectNoReconnection(receiver.getListenPort());
}

// The sender is 127.0.0.1: an unbound socket sending to the loopback address.
TEST_F(UdpTraffic, TheFilterAdmitsListedSendersOnly) {
    struct Filter {
        const char* name;
        bool on;
        std::vector<std::uint32_t> listed;
        bool admitted;
    };
    const Filter filters[] = {
        {"no filter", false, {}, true},
        {"listed", true, {address("127.0.0.1")}, true},
        {"listed last", true, {address("10.0.0.1"), address("127.0.0.2"), address("127.0.0.1")}, true},
        {"not listed", true, {address("10.0.0.1"), address("127.0.0.2")}, false},
        {"empty list", true, {}, false},
    };
    for (const auto& filter : filters) {
        SCOPED_TRACE(filter.name);
        receiver.listenToFilter = filter.on;
        receiver.listenToAddresses = filter.listed;
        receiver.senderAddress = 0;
        const std::string text = messageOfLength(150);
        deliver(text);
        xpl::xplMsg* message = receiver.receive(os::Waitable{}, patience);
        EXPECT_EQ(message != nullptr, filter.admitted);
        EXPECT_EQ(receiver.getSenderAddress(), filter.admitted ? address("127.0.0.1") : 0u);
        if (message) expectMessage(text, message);
        // A dropped datagram is gone: nothing is left waiting.
        EXPECT_EQ(receiver.receive(os::Waitable{}, 0), nullptr);
    }
    expectNoReconnection(receiver.getListenPort());
}

TEST_F(UdpTraffic, EmptyAndMalformedDatagramsYieldNone) {
    const std::string valid = messageOfLength(100);
    receiver.senderAddress = 0;
    for (const std::string& datagram : {std::string(), std::string("xpl-cmnd\nnot a message"),
                                        std::string(1, '\0') + valid}) {
        deliver(datagram);
        EXPECT_EQ(receiver.receive(os::Waitable{}, patience), nullptr);
    }
    EXPECT_EQ(receiver.getSenderAddress(), 0u);
    // The text ends at the first zero byte.
    deliver(valid + std::string("\0garbage", 8));
    expectMessage(valid, receiver.receive(os::Waitable{}, patience));
    expectNoReconnection(receiver.getListenPort());
}

// Linux takes every waiting datagram in one call; Windows one at a time. Under Wine a socket
// bound to 127.0.0.2 still sends from 127.0.0.1, so the filter is met on Linux only.
#ifdef _WIN32
constexpr bool receivesInBatches = false;
constexpr bool sendsFromASecondLoopbackAddress = false;
#else
constexpr bool receivesInBatches = true;
constexpr bool sendsFromASecondLoopbackAddress = true;
#endif

// Taken in one batch, each datagram still meets its own fate, in the order of arrival.
TEST_F(UdpTraffic, EveryDatagramOfABatchIsHandedOutOnItsOwnInArrivalOrder) {
    const Sender elsewhere("127.0.0.2");
    ASSERT_TRUE(elsewhere.valid());
    receiver.listenToFilter = true;
    receiver.listenToAddresses = {address("127.0.0.1")};
    const std::string first = messageOfLength(100), last = messageOfLength(200);
    std::vector<std::pair<const Sender*, std::string>> arrivals = {
        {&sender, first}, {&sender, tooLong(3000)}, {&sender, std::string()}, {&sender, "not a message"}};
    if (sendsFromASecondLoopbackAddress) arrivals.emplace_back(&elsewhere, messageOfLength(150));
    arrivals.emplace_back(&sender, last);
    for (const auto& [from, datagram] : arrivals) ASSERT_TRUE(from->sendTo(receiver.getListenPort(), datagram));
    ASSERT_TRUE(receiver.datagramWaiting(patience));

    expectMessage(first, receiver.receive(os::Waitable{}, patience));
    EXPECT_EQ(receiver.hasWaitingDatagrams(), receivesInBatches);
    for (std::size_t dropped = 2; dropped < arrivals.size(); ++dropped) {
        EXPECT_EQ(receiver.receive(os::Waitable{}, patience), nullptr);
    }
    expectMessage(last, receiver.receive(os::Waitable{}, patience));
    EXPECT_FALSE(receiver.hasWaitingDatagrams());
    EXPECT_EQ(receiver.getSenderAddress(), address("127.0.0.1"));
    expectNoReconnection(receiver.getListenPort());
}

// A copy that cannot be sent (port 0 is refused) costs its own destination and no other copy.
TEST_F(UdpTraffic, ACopyThatFailsReconnectsOnceAndLosesOnlyItsDestination) {
    LoopbackProbe first, second;
    ASSERT_TRUE(first.connect());
    ASSERT_TRUE(second.connect());
    recorder.clear();
    const std::string texts[] = {messageOfLength(101), messageOfLength(102), messageOfLength(103),
                                 messageOfLength(104), messageOfLength(105), messageOfLength(106)};
    const std::uint16_t ports[] = {first.getListenPort(), 0, second.getListenPort(), 0, first.getListenPort(),
                                   second.getListenPort()};
    std::vector<os::OutgoingDatagram> copies;
    for (std::size_t i = 0; i < 6; ++i) {
        copies.push_back({texts[i].data(), texts[i].size(), address("127.0.0.1"), ports[i]});
    }
    std::vector<std::size_t> unsent;
    receiver.sendCopies(copies, unsent);
    EXPECT_EQ(unsent, (std::vector<std::size_t>{1, 3}));
    EXPECT_EQ(recorder.countOfType(Logger::informationType), 1u) << "one reconnection";
    for (const std::size_t i : {0, 4}) expectMessage(texts[i], first.receive(os::Waitable{}, patience));
    for (const std::size_t i : {2, 5}) expectMessage(texts[i], second.receive(os::Waitable{}, patience));
    EXPECT_EQ(first.receive(os::Waitable{}, 0), nullptr);
    EXPECT_EQ(second.receive(os::Waitable{}, 0), nullptr);

    // With every copy sent, nothing reconnects.
    receiver.sendCopies(std::span(copies).first(1), unsent);
    EXPECT_TRUE(unsent.empty());
    expectMessage(texts[0], first.receive(os::Waitable{}, patience));
    EXPECT_EQ(recorder.countOfType(Logger::informationType), 1u);
    first.disconnect();
    second.disconnect();
}

// Linux names the closed port on the send socket; Windows only fails a later receive on it, and
// Wine reports nothing at all.
#ifdef _WIN32
constexpr bool closedPortsAreNamed = false;
#else
constexpr bool closedPortsAreNamed = true;
#endif

// The hub's way of sending: it asks to hear of the closed ports its copies reach.
class ReportingProbe : public LoopbackProbe {
public:
    ReportingProbe() { watchesUnreachable = true; }
};

// A port that was free a moment ago and that no other program takes next: clients search theirs
// from 50000 up, and the system hands out ports of its own above 32767, so the first free port a
// client of another test finds is never this one.
std::uint16_t closedPort() {
    for (std::uint16_t port = 20000; port < 20100; ++port) {
        const os::Socket socket = os::createUdpSocket();
        const bool bound = socket != os::invalidSocket && os::bindSocket(socket, address("127.0.0.1"), port);
        if (socket != os::invalidSocket) os::closeSocket(socket);
        if (bound) return port;
    }
    ADD_FAILURE() << "no free port from 20000 to 20099";
    return 0;
}

// Linux fails the send after a copy to a closed port in that copy's name; neither the copy that
// met the failure nor any other is lost, and the transport does not reconnect for it.
TEST_F(UdpTraffic, CopiesToAClosedPortAreNamedWithoutCostingAnyOtherCopy) {
    ReportingProbe hubSide;
    LoopbackProbe open;
    ASSERT_TRUE(hubSide.connect());
    ASSERT_TRUE(open.connect());
    const std::uint16_t closed = closedPort();
    recorder.clear();
    const std::string texts[] = {messageOfLength(101), messageOfLength(102), messageOfLength(103), messageOfLength(104)};
    const std::uint16_t ports[] = {closed, open.getListenPort(), closed, open.getListenPort()};
    std::vector<os::OutgoingDatagram> copies;
    for (std::size_t i = 0; i < 4; ++i) copies.push_back({texts[i].data(), texts[i].size(), address("127.0.0.1"), ports[i]});
    std::vector<std::size_t> unsent;
    // One at a time, as the copies of messages that arrive apart go: the send that meets the
    // refusal is then the first of its call.
    for (std::size_t i = 0; i < copies.size(); ++i) {
        hubSide.sendCopies(std::span(copies).subspan(i, 1), unsent);
        EXPECT_TRUE(unsent.empty()) << i;
    }
    for (const std::size_t i : {1, 3}) expectMessage(texts[i], open.receive(os::Waitable{}, patience));
    EXPECT_EQ(open.receive(os::Waitable{}, 0), nullptr);

    // The report of the last copy ends a wait by itself, long before its time.
    hubSide.sendCopies(std::span(copies).first(1), unsent);
    const auto waitStart = std::chrono::steady_clock::now();
    EXPECT_EQ(hubSide.receive(os::Waitable{}, closedPortsAreNamed ? patience : 200), nullptr);
    if (closedPortsAreNamed) {
        EXPECT_LT(std::chrono::steady_clock::now() - waitStart, std::chrono::milliseconds(patience));
    }
    const std::size_t reports = closedPortsAreNamed ? 3 : 0;
    ASSERT_EQ(hubSide.getUnreachable().size(), reports);
    for (const os::Endpoint& destination : hubSide.getUnreachable()) {
        EXPECT_EQ(destination.address, address("127.0.0.1"));
        EXPECT_EQ(destination.port, closed);
    }
    EXPECT_EQ(recorder.countOfType(Logger::informationType), 0u) << "no reconnection";
    open.disconnect();
    hubSide.disconnect();
}

TEST_F(UdpTraffic, ADisconnectedTransportNeitherSendsNorReceives) {
    LoopbackProbe listener;
    ASSERT_TRUE(listener.connect());
    LoopbackProbe idle;
    idle.setDestinationAddress(address("127.0.0.1"));
    idle.setDestinationPort(listener.getListenPort());
    xpl::xplMsg* message = xpl::xplMsg::create("xpl-cmnd", "acme-test.udp", "*", "test", "basic");
    EXPECT_FALSE(idle.send(message));
    EXPECT_EQ(listener.receive(os::Waitable{}, 200), nullptr);

    receiver.disconnect();
    EXPECT_EQ(receiver.receive(os::Waitable{}, 0), nullptr);
    EXPECT_EQ(receiver.receive(os::Waitable{}, 200), nullptr);
    EXPECT_FALSE(receiver.isConnected());
    EXPECT_EQ(recorder.countOfType(Logger::informationType), 1u);  // the listener's opening only
    message->release();
    listener.disconnect();
}

struct Heartbeat {
    bool config;
    bool end;
    const char* schemaClass;
    const char* schemaType;
};

TEST_F(UdpTraffic, HeartbeatsAnnounceThePortAndAddress) {
    LoopbackProbe announcer;
    ASSERT_TRUE(announcer.connect());
    announcer.setDestinationAddress(address("127.0.0.1"));
    announcer.setDestinationPort(receiver.getListenPort());
    const Heartbeat heartbeats[] = {
        {false, false, "hbeat", "app"}, {true, true, "config", "end"},
        {true, false, "config", "app"}, {false, true, "hbeat", "end"}};
    for (const auto& heartbeat : heartbeats) {
        SCOPED_TRACE(std::string(heartbeat.schemaClass) + "." + heartbeat.schemaType);
        announcer.sendHeartbeat("acme-test.udp", -5, "1.2", heartbeat.config, heartbeat.end);
        xpl::xplMsg* message = receiver.receive(os::Waitable{}, patience);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->getMsgType(), "xpl-stat");
        EXPECT_EQ(message->getSource(), "acme-test.udp");
        EXPECT_EQ(message->getTarget(), "*");
        EXPECT_EQ(message->getSchemaClass(), heartbeat.schemaClass);
        EXPECT_EQ(message->getSchemaType(), heartbeat.schemaType);
        ASSERT_EQ(message->getItemCount(), 4u);
        EXPECT_EQ(message->getItem(0).getName(), "interval");
        EXPECT_EQ(message->getValue("interval", 0), "-5");
        EXPECT_EQ(message->getItem(1).getName(), "port");
        EXPECT_EQ(message->getValue("port", 0), std::to_string(announcer.getListenPort()));
        EXPECT_EQ(message->getItem(2).getName(), "remote-ip");
        EXPECT_EQ(message->getValue("remote-ip", 0), announcer.remoteIp);
        EXPECT_EQ(message->getItem(3).getName(), "version");
        EXPECT_EQ(message->getValue("version", 0), "1.2");
        EXPECT_EQ(receiver.getSenderAddress(), address("127.0.0.1"));
        message->release();
    }
    announcer.disconnect();
}

// Every copy of a message is its one text, written out once.
TEST_F(UdpTraffic, SendPutsTheMessagesTextOnTheWire) {
    LoopbackProbe forwarder;
    ASSERT_TRUE(forwarder.connect());
    forwarder.setDestinationAddress(address("127.0.0.1"));
    forwarder.setDestinationPort(receiver.getListenPort());
    const std::string text = messageOfLength(500);
    deliver(text);
    xpl::xplMsg* received = receiver.receive(os::Waitable{}, patience);
    ASSERT_NE(received, nullptr);
    for (int copy = 0; copy < 3; ++copy) {
        EXPECT_TRUE(forwarder.send(received));
        expectMessage(text, receiver.receive(os::Waitable{}, patience));
    }
    received->release();
    forwarder.disconnect();
}

// Every send is refused as a network without a route refuses it; the error is the refused
// send's alone, so that the sockets open again as usual.
int refusalError = 0;
std::size_t refuseEveryDatagram(os::Socket, std::span<const os::OutgoingDatagram>) {
    refusalError = 10051;  // WSAENETUNREACH
    return 0;
}
int errorOfTheRefusal() {
    const int refusal = std::exchange(refusalError, 0);
    return refusal != 0 ? refusal : os::nativeSocketCalls().lastSocketError();
}

// The platform's own calls again at the end of the scope, whatever failed in it.
struct SocketCallsInScope {
    explicit SocketCallsInScope(const os::SocketCalls& calls) { os::replaceSocketCalls(&calls); }
    ~SocketCallsInScope() { os::replaceSocketCalls(nullptr); }
    SocketCallsInScope(const SocketCallsInScope&) = delete;
    SocketCallsInScope& operator=(const SocketCallsInScope&) = delete;
};

// A message or heartbeat that the network refuses leaves where it went and the system's reason;
// the transport opens its sockets again and stays connected.
TEST_F(UdpTraffic, ARefusedSendLeavesItsDestinationAndTheSystemsReason) {
    LoopbackProbe broadcaster;
    broadcaster.setPatience({1000, os::Waitable{}});
    ASSERT_TRUE(broadcaster.connect());
    broadcaster.setDestinationAddress(xpl::noAddress);
    broadcaster.setDestinationPort(3865);
    xpl::xplMsg* message = xpl::xplMsg::create("xpl-cmnd", "acme-test.udp", "*", "test", "basic");
    const std::pair<const char*, std::function<bool()>> sends[] = {
        {"message", [&] { return broadcaster.send(message); }},
        {"heartbeat", [&] { return broadcaster.sendHeartbeat("acme-test.udp", 5, "1.2", false, false); }},
    };
    os::SocketCalls calls = os::nativeSocketCalls();
    calls.sendDatagrams = refuseEveryDatagram;
    calls.lastSocketError = errorOfTheRefusal;
    const SocketCallsInScope refusing(calls);
    for (const auto& [name, sendOne] : sends) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(sendOne());
        EXPECT_EQ(broadcaster.getFault(), "cannot send to 255.255.255.255:3865: " + os::socketErrorText(10051));
        EXPECT_TRUE(broadcaster.isConnected());
    }
    message->release();
    broadcaster.disconnect();
}

bool failAddresses(std::vector<std::uint32_t>*) { return false; }

// Linux delivers the whole loopback network locally, and Debian gives the host name 127.0.1.1;
// Windows counts 127.0.0.1 alone.
#ifdef _WIN32
constexpr bool wholeLoopbackNetworkIsLocal = false;
#else
constexpr bool wholeLoopbackNetworkIsLocal = true;
#endif

void expectLoopbackNetwork(const xpl::xplUDP& transport) {
    EXPECT_TRUE(transport.isLocalAddress(address("127.0.0.1")));
    for (const char* other : {"127.0.1.1", "127.0.0.2", "127.255.255.254"}) {
        EXPECT_EQ(transport.isLocalAddress(address(other)), wholeLoopbackNetworkIsLocal) << other;
    }
    EXPECT_FALSE(transport.isLocalAddress(address("126.255.255.255")));
    EXPECT_FALSE(transport.isLocalAddress(address("128.0.0.1")));
}

TEST_F(UdpTraffic, LocalAddressesAreThisComputersOrLoopbackOnly) {
    std::vector<std::uint32_t> own;
    ASSERT_TRUE(os::hostAddresses(&own));
    for (const auto each : own) EXPECT_TRUE(receiver.isLocalAddress(each)) << xpl::formatAddress(each);
    expectLoopbackNetwork(receiver);
    EXPECT_FALSE(receiver.isLocalAddress(address("198.51.100.7")));
    EXPECT_FALSE(receiver.isLocalAddress(xpl::noAddress));

    // When the addresses cannot be found, loopback alone counts.
    os::SocketCalls calls = os::nativeSocketCalls();
    calls.hostAddresses = failAddresses;
    os::replaceSocketCalls(&calls);
    expectLoopbackNetwork(receiver);
    for (const auto each : own) {
        EXPECT_EQ(receiver.isLocalAddress(each), os::isLoopbackAddress(each)) << xpl::formatAddress(each);
    }
    EXPECT_FALSE(receiver.isLocalAddress(address("198.51.100.7")));
    // And the advertised address falls back to loopback.
    EXPECT_FALSE(receiver.refreshLocalAddresses());
    receiver.connect();
    EXPECT_EQ(receiver.remoteIp, "127.0.0.1");
    os::replaceSocketCalls(nullptr);
}

}  // namespace
