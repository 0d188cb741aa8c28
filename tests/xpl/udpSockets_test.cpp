/*
 * Checks how the UDP transport opens, retries and closes its sockets, and which events it files on
 * the way. The fixture swaps in a table of socket calls and a sleep that only takes notes, so
 * minutes of retrying pass at once. Injected faults live in globals, because the replacement calls
 * are plain functions; a failed attempt leads to a pause, and the pause is where a test lifts the
 * fault or changes the address so that the next attempt can succeed. SetUp resets those globals,
 * and the tests that loop over cases call it again for each case.
 */
#include <gtest/gtest.h>

#include <functional>

#include "os/clock.h"
#include "os/event.h"
#include "udpTestSupport.h"

namespace {

using udptest::address;
using udptest::error;
using udptest::EventRecorder;
using udptest::information;
using udptest::Probe;
using udptest::RegistrySettings;

// Faults stay in place until connect's first pause; every pause is noted.
bool faultActive = false;
// Length in milliseconds of each pause, in order; its size also tells how many pauses there have
// been so far.
std::vector<std::uint32_t> pauses;
// Ports of the receive binds in the order tried, failed ones included.
std::vector<std::uint16_t> receiveBindPorts;
// Counts on across attempts, so a fault tied to socket 1 or 2 can hit the first attempt only.
int socketsCreated = 0;
int injectedBindError = 0;
// Runs inside each pause, between a failed attempt and the next one, which lets a test change the
// transport in mid-connect.
std::function<void()> onPause;

// Returns without waiting. The pause is stored before the hook runs, so a hook that sees size 27
// is in the 27th pause.
void notePause(std::uint32_t milliseconds) {
    pauses.push_back(milliseconds);
    if (onPause) onPause();
}

// One attempt fails, then the fault is gone: the tests that use this expect exactly one pause.
void endFaultAtFirstPause(std::uint32_t milliseconds) {
    notePause(milliseconds);
    faultActive = false;
}

// The transport creates its receive socket first and its send socket second, so number 2 is the
// first attempt's send socket.
os::Socket failSecondSocket() {
    ++socketsCreated;
    return faultActive && socketsCreated == 2 ? os::invalidSocket : os::nativeSocketCalls().createUdpSocket();
}
os::Socket failFirstSocket() {
    ++socketsCreated;
    return faultActive && socketsCreated == 1 ? os::invalidSocket : os::nativeSocketCalls().createUdpSocket();
}
// While the fault lasts the system is not asked at all, so the socket keeps its former mode.
bool failNonBlocking(os::Socket socket) { return !faultActive && os::nativeSocketCalls().setNonBlocking(socket); }
bool failBroadcast(os::Socket socket) { return !faultActive && os::nativeSocketCalls().allowBroadcast(socket); }
// A default-made Waitable is the invalid one, which stands for an event that could not be created.
os::Waitable failEvent(os::Socket socket) {
    return faultActive ? os::Waitable{} : os::nativeSocketCalls().createSocketEvent(socket);
}
// Binds that fail by injection, and the error they leave.
int lastInjectedError = 0;
// A ListenOn address of another computer, refused as Windows and Linux refuse it (Wine
// would bind it all the same; the network namespace test meets Linux's own refusal).
std::uint32_t foreignAddress = 0;

// Receive-socket binds carry a port; the send socket binds to port 0. False for a bind that fails
// by injection.
bool noteBind(std::uint32_t where, std::uint16_t port) {
    // Noted before the outcome is decided, so refused ports are in the list too.
    if (port != 0) receiveBindPorts.push_back(port);
    // Cleared at each bind; otherwise an error injected earlier would hide the system's own error
    // for a later bind.
    lastInjectedError = 0;
    // Applies to both sockets and without regard to faultActive: it ends only when the transport
    // binds to another address.
    if (foreignAddress != 0 && where == foreignAddress) {
        lastInjectedError = os::socketAddressNotAvailable;
    } else if (faultActive && port != 0 && injectedBindError != 0) {
        // A set injectedBindError strikes receive binds only; left at 0, an active fault strikes
        // the send socket's bind instead. One attempt therefore meets one of the two.
        lastInjectedError = injectedBindError;
    } else if (faultActive && port == 0 && injectedBindError == 0) {
        lastInjectedError = os::socketAddressNotAvailable;
    }
    return lastInjectedError == 0;
}
bool bindNotingPorts(os::Socket socket, std::uint32_t where, std::uint16_t port) {
    // An injected failure stops here, so the port is not really taken.
    return noteBind(where, port) && os::nativeSocketCalls().bindSocket(socket, where, port);
}
bool bindReceiveNotingPorts(os::Socket socket, std::uint32_t where, std::uint16_t port) {
    return noteBind(where, port) && os::nativeSocketCalls().bindReceiveSocket(socket, where, port);
}
// An injected error stands until the next bind; with none, the system's own last error is passed
// on.
int injectedOrRealError() { return lastInjectedError != 0 ? lastInjectedError : os::nativeSocketCalls().lastSocketError(); }

class UdpSockets : public ::testing::Test {
protected:
    // Also called by hand at the start of each round in the looping tests. It does not clear the
    // recorder, so those tests do that themselves at the end of a round.
    void SetUp() override {
        faultActive = false;
        pauses.clear();
        receiveBindPorts.clear();
        socketsCreated = 0;
        injectedBindError = 0;
        lastInjectedError = 0;
        foreignAddress = 0;
        // In a looping test the old hook refers to the previous round's Probe, which is already
        // gone.
        onPause = nullptr;
        calls = os::nativeSocketCalls();
        calls.bindSocket = bindNotingPorts;
        calls.bindReceiveSocket = bindReceiveNotingPorts;
        calls.lastSocketError = injectedOrRealError;
        os::replaceSocketCalls(&calls);
        os::replaceSleep(notePause);
    }
    void TearDown() override {
        os::replaceSleep(nullptr);
        // The table is a member of the fixture, so it has to be taken out of use before the
        // fixture is destroyed.
        os::replaceSocketCalls(nullptr);
        onPause = nullptr;
    }

    // Members are built in this order before SetUp runs: the xPL key exists without values, and
    // the socket library is started, before a test makes a transport.
    const RegistrySettings emptyKey{udptest::Settings{}};
    const udptest::SocketLibrary library;
    EventRecorder recorder;
    os::SocketCalls calls{};
};

TEST_F(UdpSockets, HubModeListensOnTheXplPort) {
    xpl::xplUDP* hub = xpl::createUDPComms(false);
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(hub->getListenPort(), 3865);
    EXPECT_TRUE(hub->isConnected());
    EXPECT_EQ(recorder.events(), std::vector{information("Listening to port 3865 on 0.0.0.0")});
    EXPECT_TRUE(pauses.empty());
    xpl::destroyComms(hub);
}

// A hub that finds 3865 taken says, after its port, that only applications that send there reach it.
TEST_F(UdpSockets, HubModeWithTheXplPortTakenSearchesAndSaysWhomItServes) {
    udptest::Sender holder3865, holder50000;
    os::bindSocket(holder3865.socketHandle(), 0, 3865);
    os::bindSocket(holder50000.socketHandle(), 0, 50000);
    // Drops whatever the two holders' binds noted, so that index 0 is the hub's own first try.
    receiveBindPorts.clear();
    xpl::xplUDP* hub = xpl::createUDPComms(false);
    ASSERT_NE(hub, nullptr);
    const std::uint16_t port = hub->getListenPort();
    EXPECT_GT(port, 50000);
    const std::string held = "Another program holds port 3865: this hub listens on port " + std::to_string(port) +
                             " and serves only the applications that send to that port directly";
    EXPECT_EQ(recorder.events(), (std::vector{information("Listening to port " + std::to_string(port) + " on 0.0.0.0"),
                                              udptest::FiledEvent{Logger::warningType, held}}));
    // At least three tries: 3865, 50000, and a higher port that was free. The last one tried is
    // the one it listens on.
    ASSERT_GE(receiveBindPorts.size(), 3u);
    EXPECT_EQ(receiveBindPorts[0], 3865);
    EXPECT_EQ(receiveBindPorts[1], 50000);
    EXPECT_EQ(receiveBindPorts.back(), port);
    // Said once: not again when the transport opens its sockets anew.
    ASSERT_TRUE(hub->connect());
    EXPECT_EQ(recorder.countOfType(Logger::warningType), 1u);
    xpl::destroyComms(hub);
}

TEST_F(UdpSockets, ClientModeNeverTriesTheXplPortAndSaysSoInItsOwnWords) {
    xpl::xplUDP* client = xpl::createUDPComms(true);
    ASSERT_NE(client, nullptr);
    ASSERT_FALSE(receiveBindPorts.empty());
    EXPECT_EQ(receiveBindPorts[0], 50000);
    for (const auto port : receiveBindPorts) EXPECT_NE(port, 3865);
    EXPECT_GE(client->getListenPort(), 50000);
    EXPECT_EQ(recorder.events(),
              std::vector{information("xPL: receiving on port " + std::to_string(client->getListenPort()))});
    xpl::destroyComms(client);
}

// A ListenOn address of another computer: both binds fail on every attempt, each attempt
// files one error, and the pauses follow the schedule until the address is made local.
TEST_F(UdpSockets, RetriesOnScheduleWhileTheListenOnAddressIsNotLocal) {
    for (const bool clientMode : {false, true}) {
        SCOPED_TRACE(clientMode ? "client mode" : "hub mode");
        // Must come before the Probe and the fault are set, since it resets foreignAddress and the
        // hook.
        SetUp();
        Probe probe(clientMode);
        foreignAddress = address("198.51.100.7");
        probe.listenOnAddress = foreignAddress;
        constexpr std::size_t failedAttempts = 27;
        onPause = [&probe] {
            // The 27th pause makes the address local, so attempt 28 succeeds. foreignAddress
            // itself stays set and simply no longer matches.
            if (pauses.size() == failedAttempts) probe.listenOnAddress = address("127.0.0.1");
        };
        EXPECT_TRUE(probe.connect());
        EXPECT_TRUE(probe.isConnected());

        // 24 pauses of 5 seconds make two minutes; resize then appends three of 30 seconds, 27 in
        // all.
        std::vector<std::uint32_t> schedule(24, 5000);
        schedule.resize(failedAttempts, 30000);
        EXPECT_EQ(pauses, schedule);
        const auto failure = error("Unable to bind to a port on 198.51.100.7");
        EXPECT_EQ(recorder.count(failure), failedAttempts);
        const std::uint16_t port = probe.getListenPort();
        // The hub's words, or a companion program's.
        EXPECT_EQ(recorder.events().back(),
                  information(clientMode ? "xPL: receiving on port " + std::to_string(port) + " of 127.0.0.1"
                                         : "Listening to port " + std::to_string(port) + " on 127.0.0.1"));
        // One error for each of the 27 failed attempts and one information event for the success,
        // 28 in all.
        EXPECT_EQ(recorder.events().size(), failedAttempts + 1);
        // Each failed attempt tried the ports of its mode once: 3865 then 50000, or 50000 alone.
        const std::size_t bindsPerAttempt = clientMode ? 1 : 2;
        for (std::size_t i = 0; i < failedAttempts * bindsPerAttempt; ++i) {
            // The condition reads as (clientMode or odd i). Hub mode gives 54 binds, 3865 at even
            // and 50000 at odd places. An address error ends the search at 50000, unlike a port in
            // use.
            EXPECT_EQ(receiveBindPorts[i], clientMode || i % 2 == 1 ? 50000 : 3865);
        }
        probe.disconnect();
        recorder.clear();
    }
}

// none passes no waitable at all, notMade passes one that is not signalled, made passes one
// signalled from the start.
enum class StopRequest { none, notMade, made };

struct GivingUp {
    const char* name;
    std::uint32_t patience;
    StopRequest stop;
    std::vector<std::uint32_t> sleeps;  // with a stop waitable the pauses wait for it instead
    std::size_t attempts;
};

// A command's transport gives up on a ListenOn address of another computer once its pauses add
// up to its patience, or at once on a stop request: disconnected, with the address and the
// system's reason as its fault.
TEST_F(UdpSockets, ACommandGivesUpWithTheAddressAndTheReason) {
    // With patience 1800 the pauses are 500, 500, 500 and a last one cut to the 300 left; one
    // attempt before each and one after the last make 5. A signalled stop ends it after the first
    // attempt. With an unsignalled stop and 300, one wait lies between 2 attempts, and it is not a
    // sleep, so none is noted.
    const GivingUp cases[] = {
        {"patience spent", 1800, StopRequest::none, {500, 500, 500, 300}, 5},
        {"stop request made", 5000, StopRequest::made, {}, 1},
        {"no stop request", 300, StopRequest::notMade, {}, 2},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        SetUp();
        Probe probe(true);
        foreignAddress = address("198.51.100.7");
        probe.listenOnAddress = foreignAddress;
        // Should it not give up, the address turns local and connect succeeds.
        onPause = [&probe] {
            if (pauses.size() == 50) probe.listenOnAddress = address("127.0.0.1");
        };
        const os::Event stop(each.stop == StopRequest::made);
        probe.setPatience({each.patience, each.stop == StopRequest::none ? os::Waitable{} : stop.waitable()});
        EXPECT_FALSE(probe.connect());
        EXPECT_FALSE(probe.isConnected());
        EXPECT_EQ(probe.receiveSocket, os::invalidSocket);
        EXPECT_EQ(probe.sendSocket, os::invalidSocket);
        EXPECT_EQ(pauses, each.sleeps);
        // Client mode makes one receive bind per attempt here, so the binds count the attempts.
        EXPECT_EQ(receiveBindPorts.size(), each.attempts);
        EXPECT_EQ(probe.getFault(), "Unable to bind to a port on 198.51.100.7: " +
                                        os::socketErrorText(os::socketAddressNotAvailable));
        recorder.clear();
    }
}

struct Fault {
    const char* name;
    bool clientMode;
    // Either replaces an entry in the fixture's call table or sets injectedBindError.
    std::function<void(os::SocketCalls&)> inject;
    const char* filed;  // nullptr: the attempt fails without a report
};

const Fault faults[] = {
    {"receive socket not created", false, [](os::SocketCalls& c) { c.createUdpSocket = failFirstSocket; },
     "Unable to create receive socket"},
    {"send socket not created", false, [](os::SocketCalls& c) { c.createUdpSocket = failSecondSocket; },
     "Unable to create socket"},
    {"blocking receive socket", true, [](os::SocketCalls& c) { c.setNonBlocking = failNonBlocking; },
     "Unable to set the receive socket to be non-blocking"},
    {"no broadcast permission", true, [](os::SocketCalls& c) { c.allowBroadcast = failBroadcast; },
     "Cannot enable broadcast mode"},
    {"search meets another bind error", true, [](os::SocketCalls&) { injectedBindError = 10022; },
     "Unable to bind to a port on 0.0.0.0"},
    {"every port in use", true, [](os::SocketCalls&) { injectedBindError = os::socketAddressInUse; },
     "Unable to bind to a port on 0.0.0.0"},
    {"every port refused", false, [](os::SocketCalls&) { injectedBindError = os::socketAccessDenied; },
     "Unable to bind to a port on 0.0.0.0"},
    {"receive socket without an event", true, [](os::SocketCalls& c) { c.createSocketEvent = failEvent; }, nullptr},
};

TEST_F(UdpSockets, EachFailedOpeningFilesItsErrorAndPauses) {
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.name);
        // The order matters: SetUp restores a fresh table, clears faultActive and installs
        // notePause, so the fault and the other sleep must follow it.
        SetUp();
        fault.inject(calls);
        faultActive = true;
        os::replaceSleep(endFaultAtFirstPause);
        Probe probe(fault.clientMode);
        EXPECT_TRUE(probe.connect());
        // A single pause shows that the first attempt failed and the second succeeded.
        EXPECT_EQ(pauses, std::vector<std::uint32_t>{5000});
        EXPECT_EQ(recorder.countOfType(Logger::errorType), fault.filed ? 1u : 0u);
        if (fault.filed) {
            EXPECT_EQ(recorder.count(error(fault.filed)), 1u);
            // The line beside the event gives the system's reason.
            ASSERT_EQ(recorder.details().size(), 1u);
            EXPECT_EQ(recorder.details()[0].text, probe.getFault());
            EXPECT_TRUE(probe.getFault().starts_with(std::string(fault.filed) + ": ")) << probe.getFault();
        } else {
            EXPECT_TRUE(recorder.details().empty());
        }
        EXPECT_TRUE(probe.receiveEvent.valid());
        EXPECT_NE(probe.sendSocket, os::invalidSocket);
        probe.disconnect();
        recorder.clear();
    }
}

TEST_F(UdpSockets, ThePortSearchEndsAtTheLastPort) {
    injectedBindError = os::socketAddressInUse;
    faultActive = true;
    os::replaceSleep(endFaultAtFirstPause);
    Probe probe(true);
    probe.connect();
    // The failed attempt: 50000 to 65535 once each, then the next attempt from 50000.
    ASSERT_GE(receiveBindPorts.size(), 65536u - 50000u + 1);
    // 65536 - 50000 is 15536 ports, at indexes 0 to 15535. Index 15536 is the first bind after the
    // pause, back at 50000.
    for (std::size_t i = 0; i < 65536 - 50000; ++i) ASSERT_EQ(receiveBindPorts[i], 50000 + i);
    EXPECT_EQ(receiveBindPorts[65536 - 50000], 50000);
    probe.disconnect();
}

TEST_F(UdpSockets, TheSendSocketBindsToTheListenOnAddress) {
    faultActive = true;  // the send socket's bind to port 0 fails once
    os::replaceSleep(endFaultAtFirstPause);
    Probe probe(true);
    probe.listenOnAddress = address("127.0.0.1");
    probe.connect();
    EXPECT_EQ(recorder.count(error("Unable to bind sending socket to xPL ListenOn Address: 127.0.0.1")), 1u);
    // The receive socket opens and reports its port before the send socket's bind fails, so both
    // the failed and the successful attempt file one.
    EXPECT_EQ(recorder.countOfType(Logger::informationType), 2u);
    EXPECT_EQ(pauses, std::vector<std::uint32_t>{5000});
    probe.disconnect();
}

TEST_F(UdpSockets, DisconnectClosesEverythingOnce) {
    Probe probe(true);
    EXPECT_FALSE(probe.isConnected());
    EXPECT_TRUE(probe.connect());
    EXPECT_TRUE(probe.isConnected());
    EXPECT_NE(probe.receiveSocket, os::invalidSocket);
    probe.disconnect();
    EXPECT_FALSE(probe.isConnected());
    EXPECT_EQ(probe.receiveSocket, os::invalidSocket);
    EXPECT_EQ(probe.sendSocket, os::invalidSocket);
    EXPECT_FALSE(probe.receiveEvent.valid());
    // A second disconnect on closed sockets must do no harm, and destroyComms must accept null.
    probe.disconnect();
    EXPECT_FALSE(probe.isConnected());
    xpl::destroyComms(nullptr);
}

// Without broadcast permission the platform refuses the send: the transport reconnects.
TEST_F(UdpSockets, HubModeSendToBroadcastFailsAndReconnects) {
    xpl::xplUDP* hub = xpl::createUDPComms(false);
    ASSERT_NE(hub, nullptr);
    xpl::xplMsg* message = xpl::xplMsg::create("xpl-cmnd", "acme-test.udp", "*", "test", "basic");
    // The message counts as lost even though the transport has reconnected by the time send
    // returns.
    EXPECT_FALSE(hub->send(message));
    EXPECT_TRUE(hub->isConnected());
    // One event from the first opening and one from the reopening.
    EXPECT_EQ(recorder.countOfType(Logger::informationType), 2u);
    EXPECT_EQ(recorder.countOfType(Logger::errorType), 0u);
    message->release();
    xpl::destroyComms(hub);
}

}  // namespace
