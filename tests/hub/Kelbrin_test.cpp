#include "hub/Kelbrin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/Logger.h"
#include "hub/keptClients.h"
#include "xpl/address.h"
#include "xpl/xplUDP.h"

namespace {

constexpr os::Ticks start = 134'000'000'000'000'000;
constexpr os::Ticks minute = os::ticksPerMinute;
os::Ticks currentTime = start;

struct Arrival {
    std::string text;
    std::string sender = "127.0.0.1";
    os::Ticks time = start;
    // A trace reader attaches as this datagram is taken, as one may at any moment of a batch.
    bool startsTrace = false;
    // The system reports these destinations closed as this datagram is taken.
    std::vector<os::Endpoint> reportedClosed = {};
    // The hub is asked to stop as this datagram is taken.
    bool stopsHub = false;
};

TraceReader* readerOnCue = nullptr;

struct Delivery {
    std::uint32_t address;
    std::uint16_t port;
    std::string text;

    bool operator==(const Delivery&) const = default;
};

// What the hub's transport receives and where its copies go; the test owns it, since the
// hub destroys the transport itself.
struct Traffic {
    std::deque<Arrival> arrivals;
    std::vector<Delivery> deliveries;
    std::set<std::uint16_t> refusedPorts;
    os::Event* stopWhenDrained = nullptr;
    bool disconnected = false;
    // The arrivals come as one receive batch, as many datagrams waiting at once do.
    bool batched = false;
    // The receive socket outlives the hub's process.
    bool handedOver = false;
    std::vector<std::size_t> sendCalls;  // the number of datagrams handed to each send
};

// The hub's transport without sockets: arrivals are scripted, sends are recorded.
class ScriptedTransport : public xpl::xplUDP {
public:
    explicit ScriptedTransport(Traffic& trafficLog) : xplUDP(false), traffic(trafficLog) {
        listenPort = xplPort;
        connected = true;
        receiveSocketHandedOver = traffic.handedOver;
    }

    bool connect() override { return xplComms::connect(); }
    void disconnect() override {
        traffic.disconnected = true;
        xplComms::disconnect();
    }
    bool receiveText(os::Waitable, std::uint32_t, xpl::RelayedText& received) override {
        if (traffic.arrivals.empty()) {
            traffic.stopWhenDrained->set();
            return false;
        }
        const Arrival arrival = traffic.arrivals.front();
        traffic.arrivals.pop_front();
        currentTime = arrival.time;
        if (arrival.startsTrace) getLogger()->attachTraceReader(readerOnCue);
        if (arrival.stopsHub) traffic.stopWhenDrained->set();
        unreachable.insert(unreachable.end(), arrival.reportedClosed.begin(), arrival.reportedClosed.end());
        senderAddress = xpl::parseAddress(arrival.sender);
        batchNext = 0;
        batchTaken = traffic.batched ? traffic.arrivals.size() : 0;
        // The hub's copies view the text until the batch is over; the test keeps every text.
        const std::string& text = held.emplace_back(arrival.text);
        return xpl::scanRelayed(text, received);
    }
    std::size_t sendDatagrams(std::span<const os::OutgoingDatagram> datagrams) override {
        traffic.sendCalls.push_back(datagrams.size());
        std::size_t sent = 0;
        for (const auto& datagram : datagrams) {
            traffic.deliveries.push_back({datagram.address, datagram.port, std::string(datagram.data, datagram.length)});
            if (traffic.refusedPorts.contains(datagram.port)) break;
            ++sent;
        }
        return sent;
    }

private:
    Traffic& traffic;
    std::deque<std::string> held;
};

Traffic* scriptedTraffic = nullptr;
xpl::xplUDP* makeScriptedTransport(bool) { return new ScriptedTransport(*scriptedTraffic); }
xpl::xplUDP* makeNoTransport(bool) { return nullptr; }

std::string heartbeat(const std::string& port, const std::string& interval, const std::string& remoteIp,
                      const std::string& schema = "hbeat.app") {
    return "xpl-stat\r\n{\r\nhop=1\r\nsource=acme-sensor.attic\r\ntarget=*\r\n}\r\n" + schema + "\r\n{\r\ninterval=" +
           interval + "\r\nport=" + port + "\r\nremote-ip=" + remoteIp + "\r\n}\r\n";
}

const std::string command = "xpl-cmnd\n{\nhop=1\nsource=acme-remote.den\ntarget=*\n}\nx10.basic\n{\ncommand=on\n}\n";

class KelbrinRelay : public ::testing::Test {
protected:
    void SetUp() override {
        // No registry settings: the transport keeps its defaults.
#ifndef _WIN32
        setenv("XPL_REGISTRY", "/nonexistent/kelbrin-test.reg", 1);
#endif
        os::replaceSystemTime([] { return currentTime; });
        scriptedTraffic = &traffic;
        traffic.stopWhenDrained = &stopEvent;
    }
    void TearDown() override { os::replaceSystemTime(nullptr); }

    // Feeds the arrivals through the hub; the relay ends when they are used up.
    void relay(std::initializer_list<Arrival> arrivals) {
        traffic.arrivals = arrivals;
        traffic.deliveries.clear();
        stopEvent.reset();
        hub.relay(runEvent, stopEvent);
    }
    std::vector<std::uint16_t> deliveredPorts() const {
        std::vector<std::uint16_t> ports;
        for (const auto& delivery : traffic.deliveries) ports.push_back(delivery.port);
        return ports;
    }
    const ClientRecord& client(std::uint16_t port) const { return hub.getClients().at(port); }

    Traffic traffic;
    os::Event runEvent{true};
    os::Event stopEvent{false};
    Kelbrin hub{makeScriptedTransport};
};

TEST_F(KelbrinRelay, WithoutClientsNothingIsSentAndTheTransportIsDestroyed) {
    relay({{command}});
    EXPECT_TRUE(traffic.deliveries.empty());
    EXPECT_TRUE(hub.getClients().empty());
    EXPECT_TRUE(traffic.disconnected);
}

TEST_F(KelbrinRelay, FirstHeartbeatLearnsTheClientAndReachesIt) {
    const std::string text = heartbeat("50001", "5", "127.0.0.1");
    relay({{text}});
    ASSERT_EQ(hub.getClients().size(), 1u);
    const ClientRecord& record = client(50001);
    EXPECT_EQ(record.expiry, start + 10 * minute);
    EXPECT_EQ(record.lastHeard, start);
    EXPECT_EQ(record.interval, 5);
    EXPECT_EQ(record.address, xpl::parseAddress("127.0.0.1"));
    ASSERT_EQ(traffic.deliveries.size(), 1u);
    EXPECT_EQ(traffic.deliveries[0].port, 50001);
    EXPECT_EQ(traffic.deliveries[0].address, xpl::parseAddress("127.0.0.1"));
    // Byte for byte up to the carriage return after the closing brace.
    EXPECT_EQ(traffic.deliveries[0].text, text.substr(0, text.size() - 1));
}

TEST_F(KelbrinRelay, LearnsOnlyFromHeartbeatsAndConfigsOfTypeApp) {
    struct Case {
        const char* schema;
        bool learned;
    } cases[] = {{"hbeat.app", true},  {"HBEAT.APP", true},   {"config.app", true}, {"Config.App", true},
                 {"hbeat.end", false}, {"config.end", false}, {"hbeat.basic", false}, {"x10.app", false}};
    std::uint16_t port = 50010;
    for (const auto& c : cases) {
        relay({{heartbeat(std::to_string(port), "5", "127.0.0.1", c.schema)}});
        EXPECT_EQ(hub.getClients().contains(port), c.learned) << c.schema;
        ++port;
    }
}

TEST_F(KelbrinRelay, EndHeartbeatKeepsTheClient) {
    relay({{heartbeat("50001", "5", "127.0.0.1")}, {heartbeat("50001", "5", "127.0.0.1", "hbeat.end")}});
    EXPECT_TRUE(hub.getClients().contains(50001));
    EXPECT_EQ(deliveredPorts(), (std::vector<std::uint16_t>{50001, 50001}));
}

TEST_F(KelbrinRelay, ForwardsEveryMessageToEveryClientInAscendingPortOrder) {
    relay({{heartbeat("50030", "5", "127.0.0.1")}, {heartbeat("50010", "5", "127.0.0.1")},
           {heartbeat("50020", "5", "127.0.0.1")}, {command}});
    const std::vector<std::uint16_t> expected{50030, 50010, 50030, 50010, 50020, 50030, 50010, 50020, 50030};
    EXPECT_EQ(deliveredPorts(), expected);
    for (std::size_t i = 6; i < 9; ++i) EXPECT_EQ(traffic.deliveries[i].text, command);
}

TEST_F(KelbrinRelay, FailedSendDropsThatClientOnly) {
    relay({{heartbeat("50001", "5", "127.0.0.1")}, {heartbeat("50002", "5", "127.0.0.1")},
           {heartbeat("50003", "5", "127.0.0.1")}});
    traffic.refusedPorts = {50002};
    relay({{command}});
    EXPECT_EQ(deliveredPorts(), (std::vector<std::uint16_t>{50001, 50002, 50003}));
    EXPECT_FALSE(hub.getClients().contains(50002));
    EXPECT_EQ(hub.getClients().size(), 2u);
}

// A port reported closed costs the client there, once its address matches too; the message in
// hand still goes out to it, and a heartbeat that announces the port anew after the report keeps it.
TEST_F(KelbrinRelay, AClientReportedClosedIsForgottenBeforeTheNextMessage) {
    const auto loopback = xpl::parseAddress("127.0.0.1");
    struct Case {
        const char* name;
        Arrival reported;
        std::vector<std::uint16_t> deliveredAfter;
        std::uint64_t dropped;
    } cases[] = {
        {"a message", {command, "127.0.0.1", start, false, {{loopback, 50002}}}, {50001, 50002, 50003, 50001, 50003}, 1},
        {"another address at the port", {command, "127.0.0.1", start, false, {{xpl::parseAddress("127.0.1.1"), 50002}}},
         {50001, 50002, 50003, 50001, 50002, 50003}, 0},
        {"the port's heartbeat", {heartbeat("50002", "5", "127.0.0.1"), "127.0.0.1", start, false, {{loopback, 50002}}},
         {50001, 50002, 50003, 50001, 50002, 50003}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kelbrin fresh{makeScriptedTransport};
        traffic.arrivals = {{heartbeat("50001", "5", "127.0.0.1")}, {heartbeat("50002", "5", "127.0.0.1")},
                            {heartbeat("50003", "5", "127.0.0.1")}};
        stopEvent.reset();
        fresh.relay(runEvent, stopEvent);
        traffic.arrivals = {c.reported, {command}};
        traffic.deliveries.clear();
        stopEvent.reset();
        fresh.relay(runEvent, stopEvent);
        EXPECT_EQ(deliveredPorts(), c.deliveredAfter);
        EXPECT_EQ(fresh.getView().counters.clientsDropped.read(), c.dropped);
    }
}

TEST_F(KelbrinRelay, HeartbeatsThatAnnounceNoAddressOfThisComputerTeachNothingButAreForwarded) {
    relay({{heartbeat("50001", "5", "127.0.0.1")}});
    relay({{heartbeat("50002", "5", "198.51.100.7")},
           {heartbeat("50003", "5", "not an address")},
           {heartbeat("50004", "5", "255.255.255.255")},
           {heartbeat("50005", "5", "0.0.0.0")}});
    EXPECT_EQ(hub.getClients().size(), 1u);
    EXPECT_EQ(deliveredPorts(), (std::vector<std::uint16_t>{50001, 50001, 50001, 50001}));
}

TEST_F(KelbrinRelay, HeartbeatFromAnotherComputerTeachesNothing) {
    // Announcing 127.0.0.1 from elsewhere must not open this computer's services to the sender.
    relay({{heartbeat("50001", "5", "127.0.0.1"), "198.51.100.7"}});
    EXPECT_TRUE(hub.getClients().empty());
}

TEST_F(KelbrinRelay, HeartbeatAnnouncingTheHubsOwnPortTeachesNothing) {
    relay({{heartbeat("3865", "5", "127.0.0.1")}});
    EXPECT_TRUE(hub.getClients().empty());
    EXPECT_TRUE(traffic.deliveries.empty());
}

TEST_F(KelbrinRelay, PortIsTheLowSixteenBitsOfTheDecimalText) {
    struct Case {
        const char* text;
        std::uint16_t port;
    } cases[] = {{"70000", 4464},        {"-1", 65535},         {"50001xyz", 50001}, {"+50002", 50002},
                 {"99999999999", 65535}, {"\v50004", 50004}, {"\f50005", 50005}};
    for (const auto& c : cases) {
        relay({{heartbeat(c.text, "5", "127.0.0.1")}});
        EXPECT_TRUE(hub.getClients().contains(c.port)) << c.text;
    }
}

TEST_F(KelbrinRelay, ExpiryIsTwiceTheIntervalAndNeverMovesEarlier) {
    struct Case {
        const char* interval;
        os::Ticks expiry;
    } firstHeartbeat[] = {{"5", start + 10 * minute},
                          {"0", start},
                          {"none", start},
                          {"-1", start + static_cast<os::Ticks>(4'294'967'295ull * 2 * minute)},
                          {"\v5", start + 10 * minute}};
    std::uint16_t port = 50100;
    for (const auto& c : firstHeartbeat) {
        relay({{heartbeat(std::to_string(port), c.interval, "127.0.0.1")}});
        EXPECT_EQ(client(port).expiry, c.expiry) << c.interval;
        ++port;
    }

    relay({{heartbeat("50200", "10", "127.0.0.1")},
           {heartbeat("50200", "1", "127.0.0.1"), "127.0.0.1", start + minute},
           {heartbeat("50200", "0", "127.0.0.1"), "127.0.0.1", start + 2 * minute}});
    EXPECT_EQ(client(50200).expiry, start + 20 * minute) << "a shorter interval does not shorten it";
    EXPECT_EQ(client(50200).interval, 0);
    EXPECT_EQ(client(50200).lastHeard, start + 2 * minute);
    relay({{heartbeat("50200", "30", "127.0.0.1"), "127.0.0.1", start + 3 * minute}});
    EXPECT_EQ(client(50200).expiry, start + 63 * minute) << "a longer one lengthens it";
}

TEST_F(KelbrinRelay, ClientsExpireOnlyWhenTheirExpiryIsEarlierThanNow) {
    relay({{heartbeat("50001", "5", "127.0.0.1")}, {heartbeat("50002", "0", "127.0.0.1")}});
    relay({{command, "127.0.0.1", start + 10 * minute}});
    EXPECT_TRUE(hub.getClients().contains(50001)) << "an expiry equal to now stays";
    EXPECT_FALSE(hub.getClients().contains(50002));
    EXPECT_EQ(deliveredPorts(), (std::vector<std::uint16_t>{50001}));

    // Swept first, then learned again as a new record.
    relay({{heartbeat("50001", "1", "127.0.0.1"), "127.0.0.1", start + 10 * minute + 1}});
    EXPECT_EQ(client(50001).expiry, start + 12 * minute + 1);
}

TEST_F(KelbrinRelay, StopWinsAtTheGateAndTheMessageInHandIsNotForwarded) {
    relay({{heartbeat("50001", "5", "127.0.0.1")}});
    // The run event is signalled throughout, so both are signalled at the gate.
    stopEvent.set();
    traffic.arrivals = {{command}};
    traffic.deliveries.clear();
    traffic.disconnected = false;
    hub.relay(runEvent, stopEvent);
    EXPECT_TRUE(traffic.arrivals.empty()) << "the datagram was received";
    EXPECT_TRUE(traffic.deliveries.empty());
    EXPECT_TRUE(traffic.disconnected);
}

class TraceLines : public TraceReader {
public:
    void readTrace(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

// What a run of the hub leaves: the copies it sent and the clients it holds.
struct Outcome {
    std::vector<Delivery> deliveries;
    std::vector<std::pair<std::uint16_t, os::Ticks>> clients;  // port and expiry
    std::vector<std::size_t> sendCalls;
};

Outcome relayThrough(const std::vector<Arrival>& learning, const std::set<std::uint16_t>& refused,
                     const std::vector<Arrival>& arrivals, bool batched) {
    Traffic traffic;
    os::Event runEvent(true), stopEvent(false);
    traffic.stopWhenDrained = &stopEvent;
    scriptedTraffic = &traffic;
    Kelbrin hub(makeScriptedTransport);
    traffic.arrivals.assign(learning.begin(), learning.end());
    hub.relay(runEvent, stopEvent);

    stopEvent.reset();
    traffic.deliveries.clear();
    traffic.sendCalls.clear();
    traffic.refusedPorts = refused;
    traffic.batched = batched;
    traffic.arrivals.assign(arrivals.begin(), arrivals.end());
    hub.relay(runEvent, stopEvent);
    Outcome outcome{traffic.deliveries, {}, traffic.sendCalls};
    for (const auto& [port, record] : hub.getClients()) outcome.clients.emplace_back(port, record.expiry);
    return outcome;
}

// The copies of a batch may go out together, but what goes where, and who stays, is exactly what
// relaying each message on its own gives.
TEST_F(KelbrinRelay, ABatchRelaysAsItsMessagesOneByOne) {
    const std::vector<Arrival> threeClients = {{heartbeat("50001", "5", "127.0.0.1")},
                                               {heartbeat("50002", "1", "127.0.0.1")},
                                               {heartbeat("50003", "5", "127.0.0.1")}};
    struct Case {
        const char* name;
        std::set<std::uint16_t> refused;
        std::vector<Arrival> batch;
        std::size_t firstSend;  // datagrams in the first send of the batched run
    };
    const Case cases[] = {
        {"a refused client", {50002}, {{command}, {command}, {command}}, 9},
        {"a refused client announces itself again", {50002},
         {{command}, {heartbeat("50002", "5", "127.0.0.1")}, {command}}, 3},
        {"a client expires", {}, {{command}, {command, "127.0.0.1", start + 3 * minute}, {command}}, 3},
        {"a new client is learned", {}, {{command}, {heartbeat("50005", "5", "127.0.0.1")}, {command}}, 3},
        {"a refused client expires", {50002}, {{command}, {command, "127.0.0.1", start + 3 * minute}}, 3},
    };
    for (const Case& example : cases) {
        SCOPED_TRACE(example.name);
        const Outcome oneByOne = relayThrough(threeClients, example.refused, example.batch, false);
        const Outcome batched = relayThrough(threeClients, example.refused, example.batch, true);
        EXPECT_FALSE(oneByOne.deliveries.empty());
        EXPECT_EQ(batched.deliveries, oneByOne.deliveries);
        EXPECT_EQ(batched.clients, oneByOne.clients);
        ASSERT_FALSE(batched.sendCalls.empty());
        EXPECT_EQ(batched.sendCalls.front(), example.firstSend);
    }
    // One by one, the refused client gets the first copy alone, and the others every one.
    const Outcome refused = relayThrough(threeClients, {50002}, cases[0].batch, false);
    std::vector<std::uint16_t> ports;
    for (const auto& delivery : refused.deliveries) ports.push_back(delivery.port);
    EXPECT_EQ(ports, (std::vector<std::uint16_t>{50001, 50002, 50003, 50001, 50003, 50001, 50003}));
}


// A reader who attaches in the middle of a batch finds the hub as relaying one message at a time
// would have left it, even when a copy queued before it came fails and its client is removed.
TEST_F(KelbrinRelay, ATraceReaderAttachingInTheMiddleOfABatchChangesNoCopy) {
    const std::vector<Arrival> threeClients = {{heartbeat("50001", "5", "127.0.0.1")},
                                               {heartbeat("50002", "5", "127.0.0.1")},
                                               {heartbeat("50003", "5", "127.0.0.1")}};
    Arrival traced{command};
    traced.startsTrace = true;
    createLogger("KelbrinTraceTest", false);
    TraceLines trace;
    readerOnCue = &trace;
    const Outcome oneByOne = relayThrough(threeClients, {50002}, {{command}, traced}, false);
    getLogger()->attachTraceReader(nullptr);
    trace.lines.clear();
    const Outcome batched = relayThrough(threeClients, {50002}, {{command}, traced}, true);
    getLogger()->attachTraceReader(nullptr);
    destroyLogger();
    readerOnCue = nullptr;

    std::vector<std::uint16_t> ports;
    for (const auto& delivery : batched.deliveries) ports.push_back(delivery.port);
    EXPECT_EQ(ports, (std::vector<std::uint16_t>{50001, 50002, 50003, 50001, 50003}));
    EXPECT_EQ(batched.deliveries, oneByOne.deliveries);
    EXPECT_EQ(batched.clients, oneByOne.clients);
    ASSERT_GE(trace.lines.size(), 3u);
    const std::vector<std::string> forwarded(trace.lines.end() - 3, trace.lines.end());
    EXPECT_EQ(forwarded, (std::vector<std::string>{"\nForwarding to:", "    Port 50001 at 127.0.0.1",
                                                   "    Port 50003 at 127.0.0.1"}));
}

// Read, the trace shows each step as it happens, a failed copy right after its own line, even
// while the datagrams come in batches.
TEST_F(KelbrinRelay, ATraceReaderSeesEveryLineInTheOrderOfEvents) {
    relay({{heartbeat("50001", "5", "127.0.0.1")}, {heartbeat("50002", "5", "127.0.0.1")},
           {heartbeat("50003", "0", "127.0.0.1")}});
    createLogger("KelbrinTraceTest", false);
    TraceLines trace;
    getLogger()->attachTraceReader(&trace);
    traffic.refusedPorts = {50002};
    traffic.batched = true;
    relay({{command, "127.0.0.1", start + 1}, {heartbeat("50004", "5", "127.0.0.1")}});
    getLogger()->attachTraceReader(nullptr);
    destroyLogger();

    const std::vector<std::string> expected = {
        "Removing client on port 50003 at 127.0.0.1",
        "\nMessage Received:\n",
        command,
        "\nForwarding to:",
        "    Port 50001 at 127.0.0.1",
        "    Port 50002 at 127.0.0.1",
        "    Client on port 50002 at 127.0.0.1 has gone",
        "Adding new client on port 50004 at 127.0.0.1",
        "\nMessage Received:\n",
        heartbeat("50004", "5", "127.0.0.1").substr(0, heartbeat("50004", "5", "127.0.0.1").size() - 1),
        "\nForwarding to:",
        "    Port 50001 at 127.0.0.1",
        "    Port 50004 at 127.0.0.1",
    };
    EXPECT_EQ(trace.lines, expected);
}

// Where the platform keeps things across a restart: what the hub hands over and takes back.
class RecordedRestartState : public os::RestartState {
public:
    std::string bootIdentity() override { return "boot-1"; }
    os::Socket takeSocket(std::uint32_t, std::uint16_t) override { return os::invalidSocket; }
    bool keepSocket(os::Socket) override { return false; }
    void forgetSocket() override {}
    std::vector<std::uint8_t> takeTable() override { return std::exchange(handedBack, {}); }
    os::TableKeeping tableKeeping() override { return keeping; }
    void keepTable(std::span<const std::uint8_t> bytes) override { kept.emplace_back(bytes.begin(), bytes.end()); }

    std::vector<std::uint8_t> handedBack;
    os::TableKeeping keeping = os::TableKeeping::asItChanges;
    std::vector<std::vector<std::uint8_t>> kept;

    // The ports of each table handed over, in order.
    std::vector<std::vector<std::uint16_t>> keptPorts() const {
        std::vector<std::vector<std::uint16_t>> tables;
        for (const auto& bytes : kept) {
            const auto table = decodeKeptClients(bytes);
            tables.emplace_back();
            if (!table) continue;
            for (const ClientRecord& record : table->clients) tables.back().push_back(record.port);
        }
        return tables;
    }
};

class KelbrinRestart : public KelbrinRelay {
protected:
    void SetUp() override {
        KelbrinRelay::SetUp();
        os::replaceRestartState(&restartState);
    }
    void TearDown() override {
        os::replaceRestartState(nullptr);
        KelbrinRelay::TearDown();
    }

    RecordedRestartState restartState;
};

TEST_F(KelbrinRestart, KeptClientsThatMayStillBeServedGetTheFirstMessage) {
    ClientTable kept;
    const os::Ticks expiry = start + 9 * minute;
    kept[50001] = {start - minute, expiry, 50001, 5, xpl::parseAddress("127.0.0.1")};
    kept[50002] = {start - minute, expiry, 50002, 5, xpl::parseAddress("198.51.100.1")};
    kept[3865] = {start - minute, expiry, 3865, 5, xpl::parseAddress("127.0.0.1")};
    restartState.handedBack = encodeKeptClients(kept, "boot-1");

    relay({{command}});

    EXPECT_EQ(deliveredPorts(), std::vector<std::uint16_t>{50001});
    EXPECT_EQ(client(50001).expiry, expiry);
    const RestartReport report = hub.getView().restart();
    EXPECT_TRUE(report.handedBack);
    EXPECT_EQ(report.clientsRestored, 1u);
    EXPECT_FALSE(report.socketKept);
    // The clients not restored are kept no longer.
    EXPECT_EQ(restartState.keptPorts(), (std::vector<std::vector<std::uint16_t>>{{50001}}));
}

TEST_F(KelbrinRestart, AnUnreadableTableRestoresNobodyAndTheHubServes) {
    restartState.handedBack = {'K', 'L', 'B', 'C', 0xFF, 0xFF};
    relay({{heartbeat("50001", "5", "127.0.0.1")}, {command}});
    EXPECT_EQ(hub.getView().restart().clientsRestored, 0u);
    EXPECT_TRUE(hub.getView().restart().handedBack);
    EXPECT_EQ(deliveredPorts(), (std::vector<std::uint16_t>{50001, 50001}));
}

// A client learned, its expiry moved, and its expiry each hand the table over once; messages and
// a heartbeat that changes nothing do not. At stop, where that is the platform's way, once.
TEST_F(KelbrinRestart, TheTableIsHandedOverWhenItChangesOrAtStop) {
    const std::initializer_list<Arrival> arrivals = {
        {heartbeat("50001", "5", "127.0.0.1"), "127.0.0.1", start},
        {command, "127.0.0.1", start},
        {heartbeat("50001", "5", "127.0.0.1"), "127.0.0.1", start},
        {heartbeat("50001", "5", "127.0.0.1"), "127.0.0.1", start + minute},
        {heartbeat("50002", "1", "127.0.0.1"), "127.0.0.1", start + minute},
        {command, "127.0.0.1", start + 5 * minute},
    };
    using Tables = std::vector<std::vector<std::uint16_t>>;
    const struct {
        os::TableKeeping keeping;
        Tables expected;
    } cases[] = {
        {os::TableKeeping::none, {}},
        {os::TableKeeping::asItChanges, {{50001}, {50001}, {50001, 50002}, {50001}}},
        {os::TableKeeping::atStop, {{50001}}},
    };
    for (const auto& entry : cases) {
        Kelbrin freshHub(makeScriptedTransport);
        restartState.keeping = entry.keeping;
        restartState.kept.clear();
        traffic.arrivals = arrivals;
        stopEvent.reset();
        freshHub.relay(runEvent, stopEvent);
        EXPECT_EQ(restartState.keptPorts(), entry.expected) << static_cast<int>(entry.keeping);
    }
}

// Where the socket outlives the process, the datagrams already taken from it go out at a stop;
// elsewhere the stop wins at the gate and the message in hand goes with the transport.
TEST_F(KelbrinRestart, AStopRelaysTheBatchInHandWhereTheSocketOutlivesTheProcess) {
    relay({{heartbeat("50001", "5", "127.0.0.1")}});
    Arrival stopping{command};
    stopping.stopsHub = true;
    for (const bool handedOver : {true, false}) {
        traffic.handedOver = handedOver;
        traffic.batched = true;
        relay({stopping, {command}, {command}});
        EXPECT_EQ(deliveredPorts().size(), handedOver ? 3u : 0u) << handedOver;
    }
}

TEST(KelbrinWithoutTransport, RelayReturnsAtOnce) {
    Kelbrin hub(makeNoTransport);
    os::Event runEvent(true), stopEvent(false);
    hub.relay(runEvent, stopEvent);
    EXPECT_TRUE(hub.getClients().empty());
}

}  // namespace
