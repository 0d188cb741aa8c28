/*
 * Checks which settings a transport takes from the registry values, what is reported about values
 * it cannot use, and how creating and destroying a transport balances the starts and stops of the
 * socket library. A test sets up registry values first and then constructs a Probe, whose
 * constructor reads them without opening a socket. One table of cases serves two tests: one looks
 * at the transport's fields, the other also at the fault texts from readUdpSettings and the events
 * filed. The last tests replace entries in the table of socket calls and count through variables
 * at namespace scope.
 */
#include <gtest/gtest.h>

#include "udpTestSupport.h"

namespace {

using udptest::address;
using udptest::Probe;
using udptest::RegistrySettings;
using udptest::Setting;
using udptest::Settings;

// The initial values are what a transport holds when no setting is usable, so a case that expects
// {} expects the defaults.
struct Expected {
    std::uint32_t destination = xpl::noAddress;
    std::uint32_t listenOn = 0;
    std::string remoteIp = "127.0.0.1";
    // The filter and its list count together: with filter true an empty list admits nobody, while
    // with filter false the list is not applied.
    bool filter = false;
    std::vector<std::uint32_t> listenTo;
};

// The faults are compared as whole texts and in order: BroadcastAddress, ListenOnAddress,
// ListenToAddress. A change of wording in the transport has to be repeated here.
struct SettingsCase {
    const char* name;
    Settings settings;
    Expected expected;
    // What a companion program says of it; the hub says nothing.
    std::vector<std::string> faults = {};
};

Expected withDestination(const char* text) {
    Expected expected;
    expected.destination = address(text);
    return expected;
}

Expected withListenOn(const char* text) {
    Expected expected;
    expected.listenOn = address(text);
    expected.remoteIp = text;
    return expected;
}

Expected withFilter(std::vector<std::uint32_t> addresses) {
    Expected expected;
    // True even for an empty list: a ListenToAddress such as "any" loses its only entry, yet must
    // not fall back to accepting every sender.
    expected.filter = true;
    expected.listenTo = std::move(addresses);
    return expected;
}

const SettingsCase cases[] = {
    {"key without values", {}, {}},
    {"broadcast to the subnet", {{"BroadcastAddress", {"192.168.1.255"}}}, withDestination("192.168.1.255")},
    {"broadcast to all ones", {{"BroadcastAddress", {"255.255.255.255"}}}, {}},
    {"three faults at once", {{"BroadcastAddress", {"x"}}, {"ListenOnAddress", {"y"}}, {"ListenToAddress", {"z,10.0.0.1"}}},
     withFilter({address("10.0.0.1")}),
     {"xPL setting BroadcastAddress \"x\" is no valid address, 255.255.255.255 instead",
      "xPL setting ListenOnAddress \"y\" is no valid address, ANY_LOCAL instead",
      "xPL setting ListenToAddress: \"z\" is no valid address, left out"}},
    {"broadcast not an address", {{"BroadcastAddress", {"broadcast"}}}, {},
     {"xPL setting BroadcastAddress \"broadcast\" is no valid address, 255.255.255.255 instead"}},
    {"broadcast out of range", {{"BroadcastAddress", {"192.168.1.256"}}}, {},
     {"xPL setting BroadcastAddress \"192.168.1.256\" is no valid address, 255.255.255.255 instead"}},
    {"broadcast empty", {{"BroadcastAddress", {""}}}, {},
     {"xPL setting BroadcastAddress \"\" is no valid address, 255.255.255.255 instead"}},
    {"broadcast as a number", {{"BroadcastAddress", {"0x0100007f", true}}}, {}},
    {"listen on any local", {{"ListenOnAddress", {"ANY_LOCAL"}}}, {}},
    {"listen on any local, lower case", {{"ListenOnAddress", {"any_local"}}}, {},
     {"xPL setting ListenOnAddress \"any_local\" is no valid address, ANY_LOCAL instead"}},
    {"listen on a two-part address", {{"ListenOnAddress", {"10.1"}}}, withListenOn("10.1")},
    {"listen on a dotted address", {{"ListenOnAddress", {"192.0.2.10"}}}, withListenOn("192.0.2.10")},
    {"listen on five parts", {{"ListenOnAddress", {"1.2.3.4.5"}}}, {},
     {"xPL setting ListenOnAddress \"1.2.3.4.5\" is no valid address, ANY_LOCAL instead"}},
    {"listen on all ones", {{"ListenOnAddress", {"255.255.255.255"}}}, {},
     {"xPL setting ListenOnAddress \"255.255.255.255\" is no valid address, ANY_LOCAL instead"}},
    {"listen on empty", {{"ListenOnAddress", {""}}}, {},
     {"xPL setting ListenOnAddress \"\" is no valid address, ANY_LOCAL instead"}},
    {"listen on as a number", {{"ListenOnAddress", {"0x0a000001", true}}}, {}},
    {"listen to any", {{"ListenToAddress", {"ANY"}}}, {}},
    {"listen to any, lower case", {{"ListenToAddress", {"any"}}}, withFilter({}),
     {"xPL setting ListenToAddress: \"any\" is no valid address, left out; no sender is accepted"}},
    {"listen to empty", {{"ListenToAddress", {""}}}, withFilter({}),
     {"xPL setting ListenToAddress \"\" names no address: no sender is accepted"}},
    {"listen to a leading comma", {{"ListenToAddress", {",10.0.0.1"}}}, withFilter({}),
     {"xPL setting ListenToAddress: \",10.0.0.1\" is no valid address, left out; no sender is accepted"}},
    {"listen to one", {{"ListenToAddress", {"10.0.0.1"}}}, withFilter({address("10.0.0.1")})},
    {"listen to two", {{"ListenToAddress", {"10.0.0.1,10.0.0.2"}}},
     withFilter({address("10.0.0.1"), address("10.0.0.2")})},
    {"listen to double and trailing commas", {{"ListenToAddress", {"10.0.0.1,,10.0.0.2,"}}},
     withFilter({address("10.0.0.1"), address("10.0.0.2")})},
    {"listen to a space after the comma", {{"ListenToAddress", {"10.0.0.1, 10.0.0.2"}}},
     withFilter({address("10.0.0.1")}), {"xPL setting ListenToAddress: \" 10.0.0.2\" is no valid address, left out"}},
    {"listen to a space before the comma", {{"ListenToAddress", {"10.0.0.1 ,10.0.0.2"}}},
     withFilter({address("10.0.0.1"), address("10.0.0.2")})},
    {"listen to duplicates and invalid entries", {{"ListenToAddress", {"10.0.0.1,x,10.0.0.1,255.255.255.255,10.2"}}},
     withFilter({address("10.0.0.1"), address("10.0.0.1"), address("10.0.0.2")}),
     {"xPL setting ListenToAddress: \"x\", \"255.255.255.255\" are no valid addresses, left out"}},
    {"listen to a single character", {{"ListenToAddress", {"7"}}}, withFilter({address("0.0.0.7")})},
    {"listen to commas only", {{"ListenToAddress", {",,,"}}}, withFilter({}),
     {"xPL setting ListenToAddress: \",\" is no valid address, left out; no sender is accepted"}},
    {"listen to as a number", {{"ListenToAddress", {"1", true}}}, {}},
};

// Holds for a transport that has been constructed but not connected. Port 3865 is the same in
// every case because none of the three settings touches it; the listen port, local addresses and
// connection stay empty until connect.
void expectSettings(const Probe& probe, const Expected& expected) {
    EXPECT_EQ(probe.destinationAddress, expected.destination);
    EXPECT_EQ(probe.destinationPort, 3865);
    EXPECT_EQ(probe.listenOnAddress, expected.listenOn);
    EXPECT_EQ(probe.remoteIp, expected.remoteIp);
    EXPECT_EQ(probe.listenToFilter, expected.filter);
    EXPECT_EQ(probe.listenToAddresses, expected.listenTo);
    EXPECT_EQ(probe.listenPort, 0);
    EXPECT_TRUE(probe.localAddresses.empty());
    EXPECT_FALSE(probe.isConnected());
}

TEST(UdpSettings, EachValueTakesEffectOnlyWhenValid) {
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // Has to stand before the Probe, which reads the settings while it is being constructed.
        const RegistrySettings registry(each.settings);
        const Probe probe(true);
        expectSettings(probe, each.expected);
    }
}

// kelbrin-send, kelbrin-watch and kelbrin-mqtt name what the hub silently replaces or drops, in
// the same settings as the transport takes; the hub files only a ListenToAddress that admits nobody,
// as an error, once for each transport it makes.
TEST(UdpSettings, EachValueThatIsNoAddressIsNamedForTheCompanionProgramsAndTheHubNamesOnlyAListThatAdmitsNobody) {
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const RegistrySettings registry(each.settings);
        const xpl::UdpSettings read = xpl::readUdpSettings();
        EXPECT_EQ(read.status, os::registrySuccess);
        EXPECT_EQ(read.faults, each.faults);
        EXPECT_EQ(read.broadcastAddress, each.expected.destination);
        EXPECT_EQ(read.listenToAddresses, each.expected.listenTo);
        // Recording starts after readUdpSettings has returned, so the events compared below come
        // from the two transports alone.
        const udptest::EventRecorder recorder;
        // Both modes must take the same settings, and together they may file one event at most: a
        // client transport that filed its own copy would make two and fail the comparison.
        for (const bool clientMode : {false, true}) {
            const Probe probe(clientMode);
            expectSettings(probe, each.expected);
        }
        const bool admitsNobody = each.expected.filter && each.expected.listenTo.empty();
        // The ListenToAddress fault comes last in the list, so back() picks it. A new case with
        // withFilter({}) must name at least one fault, since back() on an empty vector is
        // undefined.
        EXPECT_EQ(read.admitsNobody, admitsNobody ? each.faults.back() : "");
        const std::vector<udptest::FiledEvent> filed =
            admitsNobody ? std::vector{udptest::error(each.faults.back())} : std::vector<udptest::FiledEvent>{};
        EXPECT_EQ(recorder.events(), filed);
    }
}

// The hub files the event of every xPL hub; a companion program's transport files nothing and
// the program says in its own words that the defaults hold.
TEST(UdpSettings, WithoutTheKeyTheClientTransportFilesNothingAndTheStatusSaysWhy) {
    // Made before the transport, so that an event filed during construction is caught.
    const udptest::EventRecorder recorder;
    const RegistrySettings noKey;
    const Probe probe(true);
    expectSettings(probe, {});
    // The streamed text is evaluated only when the check fails, that is, when there is an event
    // for front() to return.
    EXPECT_TRUE(recorder.events().empty()) << recorder.events().front().text;
    const xpl::UdpSettings read = xpl::readUdpSettings();
    // The status tells a missing key apart from a key without values, which reads as
    // registrySuccess; the settings are the defaults in both cases.
    EXPECT_EQ(read.status, os::registryNotFound);
    EXPECT_TRUE(read.faults.empty());
    EXPECT_TRUE(recorder.events().empty()) << recorder.events().front().text;
}

TEST(UdpSettings, WithoutTheKeyEverythingIsDefaultAndTheFailureIsFiled) {
    const udptest::EventRecorder recorder;
    const RegistrySettings noKey;
    // False selects the hub's mode, in which the missing key is filed as an error.
    const Probe probe(false);
    expectSettings(probe, {});
    EXPECT_FALSE(probe.clientMode);
    // Construction leaves both sockets and the receive event unmade, so a transport that never
    // connects has none of them to close.
    EXPECT_EQ(probe.sendSocket, os::invalidSocket);
    EXPECT_EQ(probe.receiveSocket, os::invalidSocket);
    EXPECT_FALSE(probe.receiveEvent.valid());
    // ASSERT ends the test here if the count is wrong, before the lines below index the first
    // event.
    ASSERT_EQ(recorder.events().size(), 1u);
    EXPECT_EQ(recorder.events()[0].type, Logger::errorType);
    // Only the key's path is looked for, which leaves the rest of the message free to change.
    EXPECT_NE(recorder.events()[0].text.find("SOFTWARE\\xPL"), std::string::npos);
}

TEST(UdpSettings, AllThreeValuesTogether) {
    const RegistrySettings registry(Settings{{"BroadcastAddress", {"192.168.1.255"}},
                                     {"ListenOnAddress", {"10.1"}},
                                     {"ListenToAddress", {"192.168.1.7,192.168.1.8"}}});
    const Probe probe(true);
    // withListenOn sets both listenOn and remoteIp; the other two settings are added on top, which
    // shows that reading one value does not disturb another.
    Expected expected = withListenOn("10.1");
    expected.destination = address("192.168.1.255");
    expected.filter = true;
    expected.listenTo = {address("192.168.1.7"), address("192.168.1.8")};
    expectSettings(probe, expected);
    EXPECT_TRUE(probe.clientMode);
}

// Port 0 and noAddress pass through as given, so a caller that needs a usable destination has to
// check it before calling the setters.
TEST(UdpSettings, SettersStoreWithoutCheck) {
    const RegistrySettings noKey;
    Probe probe(true);
    probe.setDestinationAddress(address("127.0.0.9"));
    probe.setDestinationPort(0);
    EXPECT_EQ(probe.destinationAddress, address("127.0.0.9"));
    EXPECT_EQ(probe.destinationPort, 0);
    probe.setDestinationAddress(xpl::noAddress);
    probe.setDestinationPort(65535);
    EXPECT_EQ(probe.destinationAddress, xpl::noAddress);
    EXPECT_EQ(probe.destinationPort, 65535);
}

// The socket library's start, as a test grants it.
std::uint16_t grantedVersion = 0;
// This and the counters below sit at namespace scope so that plain functions and a lambda without
// captures can reach them. A test sets a counter to 0 before it relies on it.
bool startSucceeds = true;
int starts = 0;
int stops = 0;

// Stands in for the library's start. It writes the granted version even when it reports failure,
// so the caller has to judge by the return value as well as by the version.
bool fakeStart(std::uint16_t requested, std::uint16_t* granted) {
    EXPECT_EQ(requested, 0x0202);
    ++starts;
    *granted = grantedVersion;
    return startSucceeds;
}
void countStop() { ++stops; }

TEST(UdpSettings, CreateRefusesAnySocketLibraryButVersion22) {
    struct Grant {
        bool succeeds;
        std::uint16_t version;
    };
    // The first entry fails outright; the others succeed with a word other than 0x0202. 0x0201 and
    // 0x0302 each differ from it in one byte, so neither a lower nor a higher word may pass.
    const Grant refused[] = {{false, 0}, {true, 0x0101}, {true, 0x0102}, {true, 0x0201}, {true, 0x0302}, {true, 0}};
    // Starting from the native table keeps the other calls real; only the start and the stop are
    // replaced.
    os::SocketCalls calls = os::nativeSocketCalls();
    calls.startSockets = fakeStart;
    calls.stopSockets = countStop;
    for (const auto& grant : refused) {
        SCOPED_TRACE(grant.version);
        starts = stops = 0;
        startSucceeds = grant.succeeds;
        grantedVersion = grant.version;
        os::replaceSocketCalls(&calls);
        EXPECT_EQ(xpl::createUDPComms(true), nullptr);
        // Ends the replacement before the counts are checked and before the next round installs it
        // again.
        os::replaceSocketCalls(nullptr);
        EXPECT_EQ(starts, 1);
        // A start that succeeded with the wrong version still has to be ended once, while a failed
        // start must not be: {true, 0x0101} expects one stop and {false, 0} none.
        EXPECT_EQ(stops, grant.succeeds ? 1 : 0);
    }
}

TEST(UdpSettings, CreateGivesAConnectedTransportThatEndsItsStartOnDestruction) {
    const RegistrySettings noKey;
    os::SocketCalls calls = os::nativeSocketCalls();
    // Counts the stop and then passes it on, because the start in this test is the real one and
    // has to be ended for real.
    calls.stopSockets = [] {
        ++stops;
        os::nativeSocketCalls().stopSockets();
    };
    stops = 0;
    os::replaceSocketCalls(&calls);
    xpl::xplUDP* transport = xpl::createUDPComms(true);
    ASSERT_NE(transport, nullptr);
    EXPECT_TRUE(transport->isConnected());
    // A client takes a port from 50000 upwards, not 3865; the exact number depends on which ports
    // are already taken.
    EXPECT_GE(transport->getListenPort(), 50000);
    xpl::destroyComms(transport);
    // One successful start is matched by exactly one stop, made when the transport is destroyed.
    EXPECT_EQ(stops, 1);

    // Built with the constructor, a transport holds no start of the library to end.
    stops = 0;
    // The counting stop is still installed here, so a destructor that ended a start it does not
    // hold would show up as 1.
    delete new Probe(true);
    EXPECT_EQ(stops, 0);
    os::replaceSocketCalls(nullptr);
}

}  // namespace
