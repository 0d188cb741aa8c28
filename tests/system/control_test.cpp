// The hub's control channel, through the real kelbrin-ctl: what the hub counts, whom it serves,
// its trace, and who may ask.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "control/ConnectionBounds.h"
#include "fakeHub.h"
#include "hubFixture.h"

namespace {

// The user the tests stand for someone else with.
constexpr uid_t nobody = 65534;
// The group that stands for kelbrin: Debian's staff, of which nobody is no member.
constexpr gid_t channelGroup = 50;
// The name has to stand for the same group as channelGroup: the tests hand folders over by number,
// while the hub and kelbrin-ctl are given the name.
const std::string channelGroupSetting = "KELBRIN_CONTROL_GROUP=staff";

// An ordinary message rather than a heartbeat, so relaying it teaches the hub no client: it moves
// just the counters for receiving, relaying and copying.
const std::string command = "xpl-cmnd\n{\nhop=1\nsource=acme-remote.den\ntarget=*\n}\nx10.basic\n{\ncommand=on\n}\n";

using ControlTest = HubTest;

// A child process, nobody in the channel's group, that opens connections to the channel, asks
// each for a trace and never reads it. It holds every one the hub serves until it is destroyed,
// or for a minute at most; held() tells how many the hub served.
class MemberHolding {
public:
    MemberHolding(const sockaddr_un& address, int attempts) {
        if (pipe2(report, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return;
        child = fork();
        if (child == 0) _exit(holdConnections(address, attempts));
    }
    ~MemberHolding() {
        for (const int end : {report[0], report[1], release[0], release[1]}) {
            if (end >= 0) close(end);
        }
        if (child > 0) waitpid(child, nullptr, 0);
    }
    MemberHolding(const MemberHolding&) = delete;
    MemberHolding& operator=(const MemberHolding&) = delete;

    bool started() const { return child > 0; }

    // Waits for the child's count: -1 when it could not become the member or said nothing.
    int held() const {
        pollfd said{report[0], POLLIN, 0};
        unsigned char count = 0;
        if (poll(&said, 1, 60'000) != 1 || read(report[0], &count, 1) != 1) return -1;
        return count;
    }

private:
    // In the child: only system calls, as the test's other threads are not there.
    int holdConnections(const sockaddr_un& address, int attempts) const {
        // The test's end of the release must close in the child too, for the child to see it close.
        close(report[0]);
        close(release[1]);
        const gid_t groups[] = {channelGroup};
        if (setgroups(1, groups) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) return 1;
        unsigned char served = 0;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const timeval limit{10, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            char answer[64] = {};
            const bool asked = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                               send(fd, "trace\n", 6, MSG_NOSIGNAL) == 6 &&
                               recv(fd, answer, sizeof answer - 1, 0) > 0;
            // The first line of a trace; a connection the hub refused says "too many connections".
            if (asked && std::strstr(answer, "\"tracing\"")) {
                ++served;
            } else {
                close(fd);
            }
        }
        if (write(report[1], &served, 1) != 1) return 1;
        pollfd released{release[0], POLLIN, 0};
        poll(&released, 1, 60'000);
        return 0;
    }

    int report[2] = {-1, -1};
    int release[2] = {-1, -1};
    pid_t child = -1;
};

// One row of the counter test. A counter that expected leaves out must not move at all, and
// needsNamespace marks rows that need a sender at another address, which exists just where the
// test has its simulated computers.
struct Trigger {
    const char* name;
    bool needsNamespace;
    std::function<void()> send;
    Counters expected;
};

// Each trigger moves its own counters and no others.
TEST_F(ControlTest, EveryCounterShowsWhatCausedIt) {
    const bool linux = computers != nullptr;
    if (linux) writeRegistry("\"ListenToAddress\"=\"127.0.0.1,192.0.2.2\"\n");
    auto hub = startHub();
    auto monitor = localClient();
    ASSERT_TRUE(announce(*monitor));
    settle({monitor.get()});
    ASSERT_TRUE(waitForChannel());

    // Kept open for the whole table although it is a client for one row only: on Linux a copy to a
    // closed port would get the client dropped and move clientsDropped as well.
    auto newcomer = localClient();
    const auto fromLoopback = [&](const std::string& text) { monitor->sendTo(text, "127.0.0.1", xplPort); };
    std::unique_ptr<UdpClient> stranger, unlisted;
    if (linux) {
        stranger = std::make_unique<UdpClient>("192.0.2.2", 0, &computers->peer);
        unlisted = localClient("192.0.2.1");
    }
    // The order of the rows matters. The monitor is the one lasting client, so a relayed message
    // normally makes one copy. The second row adds the newcomer with an interval of 0, and its
    // heartbeat is copied to both: copiesSent 2. The third row's message finds that client expired
    // and is back at one copy. In the last row a client on port 0 is learned, its copy fails and
    // it is dropped, so one copy is sent, one fails, and the hub reconnects once.
    const Trigger triggers[] = {
        {"a message", false, [&] { fromLoopback(command); },
         {{"datagramsReceived", 1}, {"messagesRelayed", 1}, {"copiesSent", 1}}},
        {"a new client's heartbeat, held for no time", false,
         [&] { newcomer->sendTo(heartbeat(newcomer->port(), "127.0.0.1", "\n", "0"), "127.0.0.1", xplPort); },
         {{"datagramsReceived", 1}, {"messagesRelayed", 1}, {"clientsLearned", 1}, {"copiesSent", 2}}},
        {"the next message, after which it expired", false, [&] { fromLoopback(command); },
         {{"datagramsReceived", 1}, {"messagesRelayed", 1}, {"clientsExpired", 1}, {"copiesSent", 1}}},
        {"a heartbeat naming another computer", false, [&] { fromLoopback(heartbeat(50999, "198.51.100.7")); },
         {{"datagramsReceived", 1}, {"messagesRelayed", 1}, {"heartbeatsNotLearned.remoteIpNotLocal", 1},
          {"copiesSent", 1}}},
        {"a heartbeat announcing the hub's port", false, [&] { fromLoopback(heartbeat(xplPort, "127.0.0.1")); },
         {{"datagramsReceived", 1}, {"messagesRelayed", 1}, {"heartbeatsNotLearned.hubsOwnPort", 1},
          {"copiesSent", 1}}},
        {"a heartbeat from another computer", true,
         [&] { stranger->sendTo(heartbeat(50998, "127.0.0.1"), "192.0.2.1", xplPort); },
         {{"datagramsReceived", 1}, {"messagesRelayed", 1}, {"heartbeatsNotLearned.senderNotLocal", 1},
          {"copiesSent", 1}}},
        {"an oversized datagram", false, [&] { fromLoopback(std::string(3000, 'x')); },
         {{"datagramsReceived", 1}, {"datagramsDropped.oversized", 1}}},
        {"an unreadable datagram", false, [&] { fromLoopback("not an xPL message"); },
         {{"datagramsReceived", 1}, {"datagramsDropped.unreadable", 1}}},
        {"a sender not in ListenToAddress", true, [&] { unlisted->sendTo(command, "192.0.2.1", xplPort); },
         {{"datagramsReceived", 1}, {"datagramsDropped.senderNotListed", 1}}},
        {"a client whose copy fails", false, [&] { fromLoopback(heartbeat(0, "127.0.0.1")); },
         {{"datagramsReceived", 1}, {"messagesRelayed", 1}, {"clientsLearned", 1}, {"copiesSent", 1},
          {"copiesFailed", 1}, {"clientsDropped", 1}, {"reconnections", 1}}},
    };
    for (const Trigger& trigger : triggers) {
        if (trigger.needsNamespace && !linux) continue;
        SCOPED_TRACE(trigger.name);
        // Taken anew for each row, because the table holds differences and the counters run on
        // from row to row.
        const Counters before = counters();
        // An empty map would leave the comparison below with nothing to compare, and the row would
        // pass without a check.
        ASSERT_FALSE(before.empty());
        trigger.send();
        const Counters after = countersAfter(before, trigger.expected);
        // Walks all the counters there were before, not just the expected ones, so that a side
        // effect shows too: in the row "a message", clientsExpired is missing from expected and
        // must therefore differ by 0.
        for (const auto& [name, value] : before) {
            const auto expected = trigger.expected.contains(name) ? trigger.expected.at(name) : 0;
            EXPECT_EQ(after.at(name) - value, expected) << name;
        }
        settle({monitor.get()});
    }
}

// Sets a client with an ordinary interval beside one whose time is over at once, then compares
// three views of the hub: the JSON list, the table printed for people, and the number of clients
// in the status.
TEST_F(ControlTest, ClientsShowsWhomTheHubServes) {
    auto hub = startHub();
    auto held = localClient();
    ASSERT_TRUE(announce(*held));
    auto brief = localClient();
    // An interval of 0 lets the client expire at once, yet it is still served the copy of its own
    // heartbeat: the hub removes an expired client when a later message comes, not by the clock
    // alone.
    brief->sendTo(heartbeat(brief->port(), "127.0.0.1", "\n", "0"), "127.0.0.1", xplPort);
    ASSERT_TRUE(brief->receive(60'000));
    settle({held.get(), brief.get()});
    ASSERT_TRUE(waitForChannel());
    // The next message finds the brief client's time over.
    held->sendTo(command, "127.0.0.1", xplPort);
    // The copy's arrival shows that the hub has dealt with the message, so the list asked for next
    // no longer depends on timing.
    ASSERT_TRUE(held->receive(60'000));

    const auto clients = askJson("clients");
    ASSERT_TRUE(clients);
    // Has to stop the test when it fails, since the next line takes the first element.
    ASSERT_EQ(clients->size(), 1u) << clients->dump();
    const nlohmann::json& client = (*clients)[0];
    EXPECT_EQ(client["port"], held->port());
    EXPECT_EQ(client["address"], "127.0.0.1");
    EXPECT_EQ(client["interval"], 5);
    // The three bounds belong together. A heartbeat with an interval of 5 minutes holds the client
    // for 10, which is 600 seconds; if up to 120 of them may have passed on a slow machine, at
    // least 600 - 120 = 480 remain.
    EXPECT_LE(client["secondsSinceHeartbeat"].get<int>(), 120);
    EXPECT_LE(client["secondsUntilExpiry"].get<int>(), 600);
    EXPECT_GE(client["secondsUntilExpiry"].get<int>(), 480);

    const Finished text = ctl({"clients"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_TRUE(text.output.starts_with("port   address          interval (min)  since heartbeat  until expiry\n"))
        << text.output;
    EXPECT_NE(text.output.find(" 127.0.0.1                     5 "), std::string::npos) << text.output;
    // The space after the number keeps a longer port that begins with the same digits from
    // matching.
    EXPECT_NE(text.output.find(std::to_string(held->port()) + " "), std::string::npos) << text.output;
    EXPECT_EQ(text.output.find(std::to_string(brief->port())), std::string::npos) << text.output;

    const auto status = askJson("status");
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["clients"], 1);
    EXPECT_EQ((*status)["receivePort"], xplPort);
    // This test writes no settings before it starts the hub, so these are the values the hub runs
    // with when nobody has chosen any.
    EXPECT_EQ((*status)["settings"]["ListenToAddress"], "ANY");
    EXPECT_EQ((*status)["settings"]["ListenOnAddress"], "ANY_LOCAL");
}

// Linux names a closed port as soon as a copy reaches it; Wine reports nothing, so there the
// client stays until it expires. Either way no copy fails and the hub does not reconnect.
TEST_F(ControlTest, AClientWhoseSocketClosedIsGoneAfterTheNextMessageWhereTheSystemNamesIt) {
    const bool named = !Target::current().isWindows();
    auto hub = startHub();
    auto stays = localClient();
    auto leaves = localClient();
    ASSERT_TRUE(announce(*stays));
    ASSERT_TRUE(announce(*leaves));
    settle({stays.get(), leaves.get()});
    ASSERT_TRUE(waitForChannel());
    // Read now, because the client object is gone after the reset below and the port is still
    // needed to look for it in the list.
    const std::uint16_t closedPort = leaves->port();
    const Counters before = counters();
    leaves.reset();

    // The first message puts a copy on its way to the closed port, which is what the system has to
    // report on; the second gives the hub another pass once that report is in. Waiting for the
    // copy in between keeps the two apart.
    for (int message = 0; message < 2; ++message) {
        stays->sendTo(command, "127.0.0.1", xplPort);
        ASSERT_TRUE(stays->receive(10'000));
    }
    const Counters after = countersAfter(before, {{"messagesRelayed", 2}, {"clientsDropped", named ? 1u : 0u}});
    EXPECT_EQ(after.at("clientsDropped") - before.at("clientsDropped"), named ? 1u : 0u);
    EXPECT_EQ(after.at("copiesFailed"), before.at("copiesFailed"));
    EXPECT_EQ(after.at("reconnections"), before.at("reconnections"));
    const auto clients = askJson("clients");
    ASSERT_TRUE(clients);
    const bool listed = std::any_of(clients->begin(), clients->end(),
                                    [&](const nlohmann::json& client) { return client["port"] == closedPort; });
    // Where the port is named, one client is left, the one that stays; elsewhere the closed one is
    // still listed beside it, which makes two.
    EXPECT_EQ(listed, !named) << clients->dump();
    EXPECT_EQ(clients->size(), named ? 1u : 2u) << clients->dump();
}

TEST_F(ControlTest, WithoutAHubItSaysSoAndExitsWithOne) {
    const Finished finished = ctl({"status"});
    EXPECT_EQ(finished.exitCode, 1);
    EXPECT_EQ(finished.errors, "kelbrin-ctl: no hub answers on " + controlChannel() + "\n");
    // Wrong usage ends with 2 even though no hub runs, so the arguments are judged before the
    // channel is tried. The rows are no command at all, an unknown one, two at once, and trace
    // asked for as JSON.
    for (const auto& [words, code] : std::vector<std::pair<std::vector<std::string>, int>>{
             {{}, 2}, {{"statuses"}, 2}, {{"status", "clients"}, 2}, {{"--json", "trace"}, 2}}) {
        EXPECT_EQ(ctl(words).exitCode, code);
    }
}

TEST_F(ControlTest, AHubKilledAndStartedAgainServesItsChannel) {
    auto first = startHub();
    ASSERT_TRUE(waitForChannel());
    // SIGKILL cannot be handled, so the hub gets no chance to remove its channel and the next one
    // finds the remains in its place.
    first->signal(SIGKILL);
    // The first hub has to be gone before the next starts; while it still held the port, the new
    // one would listen elsewhere and name its channel differently.
    first->finish(10'000);
    auto second = startHub();
    EXPECT_TRUE(waitForChannel()) << "the channel the killed hub left behind";
}

// The names in a folder: the channels the hubs serve there.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    // With an error code, a folder that does not exist gives an empty list instead of an
    // exception, which suits a caller that polls before the hubs have made it.
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(folder, missing)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is read in no particular order. Sorted, "channel" comes before the longer
    // "channel-5...", which the test below relies on when it looks at the first and second name.
    std::sort(names.begin(), names.end());
    return names;
}

// A hub in a console ended from outside (Ctrl-C, SIGTERM, the terminal closing) ends by that
// signal as it always did, and takes its channel with it: the port-named channels of second hubs
// would pile up otherwise.
TEST_F(ControlTest, AHubEndedInItsConsoleTakesItsChannelWithIt) {
    if (Target::current().isWindows()) GTEST_SKIP() << "the stop signals are the Linux program's; a pipe ends with its process";
    const std::string folder = scratch + "/control";
    const struct {
        int number;
        const char* name;
    } requests[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& request : requests) {
        HubProcess first(programCommand({}), hubSide(), environment(), ErrorsTo::terminal);
        // The first hub must hold the port and the plain channel name before the second starts;
        // otherwise the two could swap roles and the names checked below would not tell which is
        // which.
        ASSERT_TRUE(waitForChannel()) << request.name;
        // A second hub listens on 50000 or above and names its channel after that port.
        HubProcess second(programCommand({}), hubSide(), environment(), ErrorsTo::terminal);
        std::vector<std::string> channels;
        // Waits up to 300 times 100 ms, about half a minute, for the second channel to appear in
        // the folder.
        for (int attempt = 0; attempt < 300 && channels.size() < 2; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            channels = namesIn(folder);
        }
        ASSERT_EQ(channels.size(), 2u) << request.name;
        EXPECT_EQ(channels[0], "channel") << request.name;
        EXPECT_TRUE(channels[1].starts_with("channel-5")) << channels[1];

        first.signal(request.number);
        second.signal(request.number);
        // Asks for the signal the process died of, not for an exit code: a hub that caught the
        // signal, tidied up and then exited normally would fail here.
        EXPECT_EQ(first.finish(10'000).signal, request.number) << request.name;
        EXPECT_EQ(second.finish(10'000).signal, request.number) << request.name;
        // The empty folder is also what the next round starts from, since that one counts names
        // until there are two.
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{}) << request.name;
    }
}

// Several readers at once, each with every line; one that stops reading loses lines but holds
// nothing up.
TEST_F(ControlTest, TraceReadersGetEveryLineAndAStalledOneHoldsNothingUp) {
    auto hub = startHub();
    auto monitor = localClient();
    ASSERT_TRUE(announce(*monitor));
    settle({monitor.get()});
    ASSERT_TRUE(waitForChannel());

    const std::vector<std::string> ctlLine = ctlCommand({"trace"});
    HubProcess first(ctlLine, nullptr, environment()), second(ctlLine, nullptr, environment());
    // Both read once each has seen a marker message go by.
    const auto sees = [](HubProcess& reader, const std::string& marker) {
        return reader.outputSoFar(100).find(marker) != std::string::npos;
    };
    bool bothReading = false;
    // A reader sees nothing of the messages relayed before it attached, and nothing tells the test
    // when that happens. Hence heartbeats are repeated until both readers have shown one; a single
    // marker could pass by before either was listening.
    for (int attempt = 0; attempt < 300 && !bothReading; ++attempt) {
        monitor->sendTo(heartbeat(monitor->port(), "127.0.0.1"), "127.0.0.1", xplPort);
        monitor->receive(1000);
        bothReading = sees(first, "acme-probe.test") && sees(second, "acme-probe.test");
    }
    ASSERT_TRUE(bothReading);
    settle({monitor.get()});
    // Numbers from 1000 to 1019 all have four digits, so that none is the beginning of another.
    // Counting from 0, a search for "number=1" would also be satisfied by "number=10".
    for (int number = 0; number < 20; ++number) {
        monitor->sendTo("xpl-trig\n{\nhop=1\nsource=acme-probe.test\ntarget=*\n}\ntest.number\n{\nnumber=" +
                            std::to_string(1000 + number) + "\n}\n",
                        "127.0.0.1", xplPort);
        // Waiting for the copy paces the sender, so that no datagram is lost to a full socket
        // buffer and a missing line can be put down to the trace.
        ASSERT_TRUE(monitor->receive(60'000));
    }
    for (HubProcess* reader : {&first, &second}) {
        bool all = false;
        // Lines arrive in the order of the messages, so once the last number is there the other 19
        // must be as well, and the check below can look at the output without waiting.
        for (int attempt = 0; attempt < 300 && !all; ++attempt) all = sees(*reader, "number=1019");
        for (int number = 0; number < 20; ++number) {
            EXPECT_NE(reader->outputSoFar(0).find("number=" + std::to_string(1000 + number)), std::string::npos);
        }
    }

    // A reader whose output nobody takes stops reading the channel once its pipe is full.
    HubProcess stalled(ctlLine, nullptr, environment());
    // No marker can show that this reader has attached, since reading its output would empty the
    // pipe that has to fill up. A pause stands in for it.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string filler(1500, 'f');
    // 2000 messages of over 1500 bytes make some 3 MB of trace, far beyond the 64 KiB that a Linux
    // pipe holds by default, so the reader is stuck for most of the loop.
    for (int number = 0; number < 2000; ++number) {
        monitor->sendTo("xpl-trig\n{\nhop=1\nsource=acme-probe.test\ntarget=*\n}\ntest.fill\n{\nfill=" + filler +
                            "\n}\n",
                        "127.0.0.1", xplPort);
        // Each message must come back before the next is sent, so a hub that waited for the
        // stalled reader would be caught at the very message where it stopped.
        ASSERT_TRUE(monitor->receive(10'000)) << "relaying stalled at message " << number;
    }
}

// A message's bytes reach the trace as anyone on the network sent them: the reader's terminal gets
// them escaped, never a control sequence it would act on.
TEST_F(ControlTest, TraceShowsTheNetworksBytesEscaped) {
    auto hub = startHub();
    auto monitor = localClient();
    ASSERT_TRUE(announce(*monitor));
    settle({monitor.get()});
    ASSERT_TRUE(waitForChannel());

    HubProcess reader(ctlCommand({"trace"}), nullptr, environment());
    // The value holds a sequence that sets a terminal's title, the BEL that ends it, one that
    // clears the screen, and a plain backslash. The backslash has to be escaped as well, or text
    // that merely spells out \x1B could not be told from the real byte.
    const std::string hostile = "xpl-trig\n{\nhop=1\nsource=acme-probe.test\ntarget=*\n}\ntest.hostile\n{\n"
                                "title=\x1b]0;owned\x07\x1b[2J\\\n}\n";
    bool traced = false;
    // Sent again until it shows up, because the reader attaches at a moment the test cannot see.
    for (int attempt = 0; attempt < 120 && !traced; ++attempt) {
        monitor->sendTo(hostile, "127.0.0.1", xplPort);
        monitor->receive(1000);
        traced = reader.outputSoFar(100).find("test.hostile") != std::string::npos;
    }
    ASSERT_TRUE(traced);
    const std::string output = reader.finish(0).output;
    // Printed escaped by the test too, should it fail.
    const std::string shown = testing::PrintToString(output);
    // Each line starts with the local time of day it came at.
    static const std::regex stamped(R"([0-2]\d:[0-5]\d:[0-5]\d\.\d{3} title=\\x1B\]0;owned\\x07\\x1B\[2J\\\\\n)");
    // In the output the title reads \x1B]0;owned\x07\x1B[2J\\, with the control bytes spelled out
    // in ordinary characters and the one backslash doubled.
    EXPECT_TRUE(std::regex_search(output, stamped)) << shown;
    std::istringstream lines(output);
    // A message spans several lines, and the time stands before all of them, not just before its
    // first.
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(std::regex_search(line, std::regex(R"(^[0-2]\d:[0-5]\d:[0-5]\d\.\d{3} )"))) << line;
    }
    // The line end is the one control byte let through. From 0x7F up all bytes count as
    // unprintable, so DEL and the bytes beyond ASCII have to come out escaped too.
    const auto unprintable = [](char byte) {
        const auto code = static_cast<unsigned char>(byte);
        return byte != '\n' && (code < 0x20 || code >= 0x7F);
    };
    EXPECT_EQ(std::count_if(output.begin(), output.end(), unprintable), 0) << shown;
}

// A second hub on this computer listens on 50000 or above and names its channel after that port.
// Which port it gets depends on what else runs beside the test: it says so in its console, and
// that only the applications that send to that port reach it.
TEST_F(ControlTest, ASecondHubServesAChannelNamedAfterItsPort) {
    auto first = startHub();
    ASSERT_TRUE(waitForChannel());
    HubProcess second(programCommand({}), hubSide(), environment(), ErrorsTo::terminal);
    const std::regex listening("Listening to port ([0-9]+) on");
    std::smatch found;
    std::string console;
    // The match results point into console, so that string is declared outside the loop and must
    // not change after a match. The loop ends as soon as there is one, and port below takes its
    // own copy of the digits.
    for (int attempt = 0; attempt < 600 && found.empty(); ++attempt) {
        // The control sequences go first, since one in the middle of the sentence would keep the
        // pattern from matching.
        console = consoleText(second.errorsSoFar(100));
        std::regex_search(console, found, listening);
    }
    ASSERT_FALSE(found.empty()) << console;
    const std::string port = found[1];
    EXPECT_GE(std::stoi(port), 50000);
    EXPECT_TRUE(consoleShows(second, "Another program holds port 3865: this hub listens on port " + port +
                                         " and serves only the applications that send to that port directly",
                             30'000))
        << consoleText(second.errorsSoFar(0));
    std::optional<nlohmann::json> status;
    // The console line does not show that the channel answers already, so the status is asked for
    // up to 120 times, half a second apart.
    for (int attempt = 0; attempt < 120 && !status; ++attempt) {
        const Finished finished = ctl({"--channel", controlChannel() + "-" + port, "--json", "status"});
        if (finished.exitCode == 0) status = nlohmann::json::parse(finished.output, nullptr, false);
        if (!status) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["receivePort"], std::stoi(port));
    // The plain channel must still lead to the first hub on the usual port: the second hub has
    // neither taken it over nor disturbed it.
    const auto firstStatus = askJson("status");
    ASSERT_TRUE(firstStatus);
    EXPECT_EQ((*firstStatus)["receivePort"], xplPort);
}

// A channel the hub cannot open costs the channel, not the relaying.
TEST_F(ControlTest, WithoutItsChannelTheHubRelaysOn) {
    if (Target::current().isWindows()) GTEST_SKIP() << "the folder's rights are the Linux channel's";
    const std::string open = scratch + "/open";
    std::filesystem::create_directory(open);
    // Set explicitly, because the umask takes rights away from a newly created folder, and it has
    // to be open to everyone for the hub to refuse it.
    std::filesystem::permissions(open, std::filesystem::perms::all);
    auto hub = startHub({}, {"KELBRIN_CONTROL=" + open + "/channel"});
    auto client = localClient();
    EXPECT_TRUE(announce(*client)) << "the hub relays";
    // kelbrin-ctl refuses that folder as the hub does.
    const Finished finished = ctl({"status"}, {"KELBRIN_CONTROL=" + open + "/channel"});
    // 3 stands for a channel that kelbrin-ctl refuses, apart from 1, which means that no hub
    // answered.
    EXPECT_EQ(finished.exitCode, 3);
}

// The hub says why it refuses its channel's folder, so that whoever chose the folder knows what
// to mend.
TEST_F(ControlTest, TheHubSaysWhyItRefusesTheChannelsFolder) {
    if (Target::current().isWindows()) GTEST_SKIP() << "the folder's rights are the Linux channel's";
    namespace fs = std::filesystem;
    // The reason is the exact text expected at the end of the event's line; prepare builds the
    // folder that calls for it. An ASSERT that fails inside prepare leaves just that function, not
    // the test.
    struct Refusal {
        const char* reason;
        std::function<void(const std::string& folder)> prepare;
    };
    // Each row has one fault, so that the reason given can have no other cause: the folder of
    // another user is private, and the link leads to a private folder.
    const Refusal refusals[] = {
        {"other users may enter its folder",
         [](const std::string& folder) {
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
         }},
        {"its folder belongs to another user",
         [](const std::string& folder) {
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms::owner_all);
             ASSERT_EQ(chown(folder.c_str(), nobody, nobody), 0);
         }},
        {"its folder is a symbolic link",
         [](const std::string& folder) {
             fs::create_directory(folder + "-real");
             fs::permissions(folder + "-real", fs::perms::owner_all);
             fs::create_directory_symlink(folder + "-real", folder);
         }},
        // The channel's group may enter, never write.
        {"other users may enter its folder",
         [](const std::string& folder) {
             fs::create_directory(folder);
             // Mode 0770 with the right group. The hub gives its own folder 0750 for that group,
             // so the right to write is the one thing too much here.
             fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all);
             ASSERT_EQ(chown(folder.c_str(), 0, channelGroup), 0);
         }},
    };
    int row = 0;
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.reason);
        // A folder of its own for each row, since the owner, the mode or the link of an earlier
        // one would get in the way of the next.
        const std::string folder = scratch + "/refused" + std::to_string(++row);
        refusal.prepare(folder);
        const std::string channel = folder + "/channel";
        HubProcess hub(programCommand({}), hubSide(), environment({"KELBRIN_CONTROL=" + channel, channelGroupSetting}),
                       ErrorsTo::terminal);
        // The event's line, as the hub echoes it to its terminal.
        const std::string event = "Unable to open the control channel " + channel;
        std::size_t start = std::string::npos, end = std::string::npos;
        for (int attempt = 0; attempt < 300 && end == std::string::npos; ++attempt) {
            const std::string& errors = hub.errorsSoFar(100);
            start = errors.find(event);
            // The line may arrive in pieces. Waiting for its end as well keeps the comparison
            // below from seeing half a reason.
            if (start != std::string::npos) end = errors.find_first_of("\r\n", start);
        }
        const std::string& errors = hub.errorsSoFar(0);
        ASSERT_NE(end, std::string::npos) << errors;
        // Compares up to the end of the line, so a reason with anything added to it fails as well.
        EXPECT_EQ(errors.substr(start, end - start), event + ": " + refusal.reason);
    }
}

// On Linux the channel's folder keeps other users out, and the hub checks who connects.
TEST_F(ControlTest, AnotherUserIsRefused) {
    if (Target::current().isWindows()) GTEST_SKIP() << "Wine runs every program as one user";
    if (geteuid() != 0) GTEST_SKIP() << "running a program as another user needs root";
    auto hub = startHub();
    ASSERT_TRUE(waitForChannel());
    const char* program = std::getenv("KELBRIN_CTL");
    // Changing the user alone would not do: the program would keep root's groups, and those might
    // still let it in. The primary group is changed and the supplementary ones are cleared too.
    HubProcess other({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program, "status"},
                     nullptr, environment());
    const Finished finished = other.finish(60'000);
    EXPECT_EQ(finished.exitCode, 3);
}

// The root hub opens its channel to the channel's group where that group exists: a member asks
// without sudo, anyone else is kept out; where there is no such group the channel stays private.
TEST_F(ControlTest, AMemberOfTheChannelsGroupMayAsk) {
    if (Target::current().isWindows()) GTEST_SKIP() << "Wine runs every program as one user";
    if (geteuid() != 0) GTEST_SKIP() << "running a program as another user needs root";
    namespace fs = std::filesystem;
    fs::permissions(scratch, fs::perms::others_exec, fs::perm_options::add);
    struct Case {
        const char* who;
        const char* groupSetting;
        std::vector<std::string> ids;
        int exitCode;
        fs::perms folder, socket;
        gid_t group;
    };
    const fs::perms opened = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
    const fs::perms shared = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::group_write;
    const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    const Case cases[] = {
        {"a member by a supplementary group", "staff", {"--regid=65534", "--groups=50"}, 0, opened, shared,
         channelGroup},
        {"a member by the primary group", "staff", {"--regid=50", "--clear-groups"}, 0, opened, shared, channelGroup},
        {"no member", "staff", {"--regid=65534", "--clear-groups"}, 3, opened, shared, channelGroup},
        {"a member, where no such group exists", "kelbrin-test-no-such-group", {"--regid=65534", "--groups=50"}, 3,
         fs::perms::owner_all, ownerOnly, 0},
    };
    int row = 0;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.who);
        const std::string channel = scratch + "/grouped" + std::to_string(++row) + "/channel";
        const std::vector<std::string> settings = {"KELBRIN_CONTROL=" + channel,
                                                   std::string("KELBRIN_CONTROL_GROUP=") + testCase.groupSetting};
        auto hub = startHub({}, settings);
        ASSERT_TRUE(waitForChannel(settings));
        struct stat folder {}, socket {};
        ASSERT_EQ(stat(fs::path(channel).parent_path().c_str(), &folder), 0);
        ASSERT_EQ(stat(channel.c_str(), &socket), 0);
        EXPECT_EQ(folder.st_uid, 0u);
        EXPECT_EQ(static_cast<fs::perms>(folder.st_mode & 0777), testCase.folder);
        EXPECT_EQ(static_cast<fs::perms>(socket.st_mode & 0777), testCase.socket);
        EXPECT_EQ(folder.st_gid, testCase.group);
        EXPECT_EQ(socket.st_gid, testCase.group);
        std::vector<std::string> commandLine = {"/usr/bin/setpriv", "--reuid=65534"};
        commandLine.insert(commandLine.end(), testCase.ids.begin(), testCase.ids.end());
        commandLine.insert(commandLine.end(), {std::getenv("KELBRIN_CTL"), "--json", "status"});
        HubProcess member(commandLine, nullptr, environment(settings), ErrorsTo::collected);
        const Finished finished = member.finish(60'000);
        EXPECT_EQ(finished.exitCode, testCase.exitCode) << finished.output << finished.errors;
        if (testCase.exitCode == 0) {
            EXPECT_NE(finished.output.find("\"receivePort\""), std::string::npos);
        }
    }
}

// A member of the channel's group that opens connection after connection and never finishes
// them (traces it never reads) holds only its own share: root still asks and gets its answer.
TEST_F(ControlTest, AMemberHoldingConnectionsLeavesRoomForRoot) {
    if (Target::current().isWindows()) GTEST_SKIP() << "Wine runs every program as one user";
    if (geteuid() != 0) GTEST_SKIP() << "running a program as another user needs root";
    std::filesystem::permissions(scratch, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
    const std::string channel = scratch + "/held/channel";
    const std::vector<std::string> settings = {"KELBRIN_CONTROL=" + channel, channelGroupSetting};
    auto hub = startHub({}, settings);
    ASSERT_TRUE(waitForChannel(settings));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    channel.copy(address.sun_path, sizeof address.sun_path - 1);
    const MemberHolding member(address, control::ConnectionBounds::most + 8);
    ASSERT_TRUE(member.started());
    const int held = member.held();
    const Finished finished = ctl({"--json", "status"}, settings);
    EXPECT_EQ(held, static_cast<int>(control::ConnectionBounds::mostOfOneUser));
    EXPECT_EQ(finished.exitCode, 0) << finished.errors;
    EXPECT_NE(finished.output.find("\"receivePort\""), std::string::npos) << finished.output;
}

// kelbrin-ctl sends no request over a channel that another user could have made or serves: who
// listens there would get what it asks, a trace session for one.
TEST_F(ControlTest, KelbrinCtlRefusesAChannelItCannotTrust) {
    if (Target::current().isWindows()) GTEST_SKIP() << "the folders and users are the Linux channel's";
    if (geteuid() != 0) GTEST_SKIP() << "another user's folder and listener take root";
    namespace fs = std::filesystem;
    // The starting point of all the rows: mode 0700, owned by root, which kelbrin-ctl would
    // accept. Each row then changes one thing, and the row about the process keeps the folder as
    // it is.
    const auto privateFolder = [](const std::string& folder) {
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all);
    };
    struct Refusal {
        const char* reason;
        std::function<void(const std::string& folder)> prepare;
        uid_t listener;
    };
    const Refusal refusals[] = {
        {"its folder belongs to another user",
         [&](const std::string& folder) {
             privateFolder(folder);
             ASSERT_EQ(chown(folder.c_str(), nobody, nobody), 0);
         },
         0},
        {"other users may enter its folder",
         [&](const std::string& folder) {
             privateFolder(folder);
             // Adds a single bit, giving 0701: passing through is enough for a refusal, even where
             // others can neither list nor write.
             fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
         },
         0},
        {"its folder is a symbolic link",
         [&](const std::string& folder) {
             privateFolder(folder + "-real");
             fs::create_directory_symlink(folder + "-real", folder);
         },
         0},
        {"another user's process serves it", privateFolder, nobody},
        {"other users may enter its folder",
         [&](const std::string& folder) {
             privateFolder(folder);
             // Mode 0750 is what the hub uses for the channel's group, but this folder was not
             // handed to that group, so the same mode is refused here.
             fs::permissions(folder, fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add);
         },
         0},
        {"other users may enter its folder",
         [&](const std::string& folder) {
             privateFolder(folder);
             // Here the group is the right one and the mode 0770 is not: members could put a
             // channel of their own in the folder.
             fs::permissions(folder, fs::perms::group_all, fs::perm_options::add);
             ASSERT_EQ(chown(folder.c_str(), 0, channelGroup), 0);
         },
         0},
    };
    // An answer in the shape of a real status, so that a kelbrin-ctl that did ask would have
    // something to show and the refusal could not be mistaken for a bad answer.
    const std::string status = "{\"version\":\"0.0.1\",\"processId\":1,\"uptimeSeconds\":1,\"clients\":0}\n";
    int row = 0;
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.reason);
        const std::string folder = scratch + "/untrusted" + std::to_string(++row);
        refusal.prepare(folder);
        const std::string channel = folder + "/channel";
        // Created after prepare, because its socket lies in the prepared folder. It lives to the
        // end of the row and so is there while kelbrin-ctl decides.
        const FakeHub listener(channel, status, refusal.listener);
        ASSERT_TRUE(listener.listening());
        // The group's name is passed on so that the rows about group rights are judged against the
        // group the folder was given to.
        const Finished finished = ctl({"--channel", channel, "status"}, {channelGroupSetting});
        EXPECT_EQ(finished.exitCode, 3) << finished.output;
        EXPECT_EQ(finished.errors, "kelbrin-ctl: refusing the channel " + channel + ": " + refusal.reason + "\n");
    }
}

// Whatever listens on the channel may answer anything: an answer of any other shape than the hub's
// is said to be bad, and kelbrin-ctl ends as when no hub answers.
TEST_F(ControlTest, KelbrinCtlSaysABadAnswerIsBad) {
    if (Target::current().isWindows()) GTEST_SKIP() << "the stand-in for the hub listens on a Linux socket";
    struct Answer {
        std::vector<std::string> arguments;
        std::string lines;
    };
    // Three kinds of bad answer: text that is no JSON or breaks off, JSON that is no object or
    // list of objects where one is due, and a known field of the wrong type, such as a number for
    // an error's text. Some trace rows begin correctly and go wrong in a later line, so checking
    // the first line alone would not pass.
    const Answer answers[] = {
        {{"status"}, "{\"error\":5}"},
        {{"status"}, "not JSON"},
        {{"status"}, "[1]"},
        {{"status"}, "{\"line\":7}"},
        {{"--json", "status"}, "[1]"},
        {{"status"}, "{\"version\":\"0.11.0\",\"settings\":{\"ListenToAddress\":5}}"},
        {{"status"}, "{\"version\":\"0.11.0\",\"uptimeSeconds\":\"long\"}"},
        {{"clients"}, "{\"error\":5}"},
        {{"--json", "clients"}, "[{\"port\":"},
        {{"clients"}, "[1]"},
        {{"clients"}, "{\"line\":7}"},
        {{"trace"}, "{\"error\":5}"},
        {{"trace"}, "tracing"},
        {{"trace"}, "{\"tracing\":true}\n{\"line\":\"xpl-cmnd\"}\nnot JSON"},
        {{"trace"}, "[1]"},
        {{"trace"}, "{\"tracing\":true}\n{\"line\":7}"},
        {{"trace"}, "{\"tracing\":true}\n{\"lost\":\"many\"}"},
    };
    const std::string folder = scratch + "/stand-in";
    std::filesystem::create_directory(folder);
    // Private, and served by the test's own user below, so that kelbrin-ctl accepts the channel
    // and gets as far as reading the answer.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    const std::string channel = folder + "/channel";
    for (const Answer& answer : answers) {
        std::vector<std::string> arguments{"--channel", channel};
        arguments.insert(arguments.end(), answer.arguments.begin(), answer.arguments.end());
        SCOPED_TRACE(testing::PrintToString(answer.arguments) + " answered " + answer.lines);
        // All rows use the same path; the listener of one row is destroyed at the end of its
        // round, before the next one listens there.
        const FakeHub listener(channel, answer.lines + "\n", geteuid());
        ASSERT_TRUE(listener.listening());
        const Finished finished = ctl(arguments);
        EXPECT_EQ(finished.exitCode, 1) << finished.output;
        EXPECT_EQ(finished.errors, "kelbrin-ctl: bad answer from the hub on " + channel + "\n");
    }
    // An error's text reaches the terminal escaped.
    const FakeHub listener(channel, "{\"error\":\"\\u001b[2Jbusy\"}\n", geteuid());
    ASSERT_TRUE(listener.listening());
    const Finished finished = ctl({"--channel", channel, "status"});
    EXPECT_EQ(finished.exitCode, 1);
    EXPECT_EQ(finished.errors, "kelbrin-ctl: the hub answered: \\x1B[2Jbusy\n");
}

// What a program that is not kelbrin-ctl may send: each gets an error or is dropped, and the
// hub relays on.
TEST_F(ControlTest, BadRequestsGetAnErrorOrAreDroppedAndTheHubRelaysOn) {
    if (Target::current().isWindows()) GTEST_SKIP() << "the test speaks to the Linux hub's socket itself";
    auto hub = startHub();
    auto monitor = localClient();
    ASSERT_TRUE(announce(*monitor));
    settle({monitor.get()});
    ASSERT_TRUE(waitForChannel());

    const auto connectRaw = [this] {
        const int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // string::copy adds no terminating zero. The address starts out zeroed, and leaving the
        // last byte alone keeps the path terminated even when it fills the rest.
        controlChannel().copy(address.sun_path, sizeof address.sun_path - 1);
        // Limits a read to ten seconds, so that a hub that neither answers nor closes cannot hold
        // up the test.
        timeval limit{10, 0};
        setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return descriptor;
    };
    const auto answerTo = [&](const std::string& request) {
        const int descriptor = connectRaw();
        // The hub may close while a long request is still on its way. Without MSG_NOSIGNAL that
        // would raise SIGPIPE and end the test program.
        send(descriptor, request.data(), request.size(), MSG_NOSIGNAL);
        std::string answer;
        char buffer[512];
        // Reads until the hub closes the connection or the time limit passes, so an answer that
        // comes in several pieces is put together whole.
        for (ssize_t count; (count = recv(descriptor, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, count);
        close(descriptor);
        return answer;
    };
    EXPECT_EQ(answerTo("reboot\n"), "{\"error\":\"unknown command\"}\n");
    EXPECT_EQ(answerTo(std::string(10'000, 's') + "\n"), "{\"error\":\"request too long\"}\n");
    // Silent: closed once the wait for a request is over.
    EXPECT_EQ(answerTo(""), "");
    // Gone in the middle of a trace.
    const int leaving = connectRaw();
    // Six bytes are the word and its line end, without the string's closing zero.
    send(leaving, "trace\n", 6, MSG_NOSIGNAL);
    close(leaving);

    // A relayed message is also something to trace, so the hub has to cope here with the reader
    // that has just gone. Both the copy and a status asked for afterwards must still come.
    monitor->sendTo(command, "127.0.0.1", xplPort);
    EXPECT_TRUE(monitor->receive(10'000));
    EXPECT_EQ(ctl({"status"}).exitCode, 0);
}

}  // namespace
