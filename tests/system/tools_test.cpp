// kelbrin-send and kelbrin-watch against the real hub: what one sends the other shows, the watcher's
// filters and outputs, the checks before sending, the watcher's heartbeats, and what both say when
// the network fails them.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "hubFixture.h"

namespace {

std::string message(const std::string& type, const std::string& source, const std::string& schema,
                    const std::string& body) {
    return type + "\n{\nhop=1\nsource=" + source + "\ntarget=*\n}\n" + schema + "\n{\n" + body + "}\n";
}

bool isPlainAscii(const std::string& text) {
    for (const char byte : text) {
        const auto code = static_cast<unsigned char>(byte);
        if ((code < 0x20 && byte != '\n') || code >= 0x7F) return false;
    }
    return true;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

class ToolsTest : public HubTest {
protected:
    // xPL applications send to the hub through loopback: the test's namespace has no route for the
    // broadcast address, and under Wine, whose sockets are the machine's, it would take their
    // heartbeats onto the real network.
    void SetUp() override {
        HubTest::SetUp();
        if (computers) {
            writeRegistry("\"BroadcastAddress\"=\"127.0.0.1\"\n");
        } else {
            setWineSetting("BroadcastAddress", "127.0.0.1");
        }
    }

    void TearDown() override {
        if (!computers) removeWineSettings();
        HubTest::TearDown();
    }

    static std::vector<std::string> toolCommand(const char* variable, const std::vector<std::string>& arguments) {
        std::vector<std::string> commandLine;
        if (Target::current().isWindows()) commandLine.push_back(Target::current().wine);
        const char* program = std::getenv(variable);
        commandLine.push_back(program ? program : "");
        commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
        return commandLine;
    }

    std::unique_ptr<HubProcess> startWatch(const std::vector<std::string>& arguments) {
        return std::make_unique<HubProcess>(toolCommand("KELBRIN_WATCH", arguments), hubSide(), environment(), ErrorsTo::collected);
    }

    Finished send(const std::vector<std::string>& arguments) {
        HubProcess process(toolCommand("KELBRIN_SEND", arguments), hubSide(), environment(), ErrorsTo::collected);
        return process.finish(60'000);
    }

    // kelbrin-send with its body lines on standard input.
    Finished sendWithInput(const std::string& input, const std::vector<std::string>& arguments) {
        std::vector<std::string> commandLine{"/bin/sh", "-c", "printf '" + input + "' | \"$0\" \"$@\""};
        const auto tool = toolCommand("KELBRIN_SEND", arguments);
        commandLine.insert(commandLine.end(), tool.begin(), tool.end());
        HubProcess process(commandLine, hubSide(), environment(), ErrorsTo::collected);
        return process.finish(60'000);
    }

    // A client of the hub that sees all traffic, announced before the watcher starts.
    std::unique_ptr<UdpClient> startMonitor() {
        auto monitor = localClient();
        EXPECT_TRUE(announce(*monitor));
        settle({monitor.get()});
        return monitor;
    }

    // Until the monitor sees a message of the watcher with this schema: once the hub relays its
    // heartbeat, it has learned the watcher.
    static bool sawWatcher(const UdpClient& monitor, const std::string& schema) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto datagram = monitor.receive(500);
            if (datagram && datagram->bytes.find("source=kelbrin-watch.") != std::string::npos &&
                datagram->bytes.find("}\n" + schema + "\n") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // The distinct ports that watchers announce, as the hub relays their heartbeats.
    static std::vector<std::uint16_t> watcherPorts(const UdpClient& monitor, std::size_t count) {
        std::vector<std::uint16_t> ports;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ports.size() < count && std::chrono::steady_clock::now() < deadline) {
            const auto datagram = monitor.receive(500);
            if (!datagram || datagram->bytes.find("source=kelbrin-watch.") == std::string::npos) continue;
            const std::size_t at = datagram->bytes.find("\nport=");
            if (datagram->bytes.find("}\nhbeat.app\n") == std::string::npos || at == std::string::npos) continue;
            const auto port = static_cast<std::uint16_t>(std::stoi(datagram->bytes.substr(at + 6)));
            if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
        }
        return ports;
    }

    void fromMonitor(const UdpClient& monitor, const std::string& text) {
        monitor.sendTo(text, "127.0.0.1", xplPort);
        ASSERT_TRUE(monitor.receive(10'000)) << "the hub relays";
    }
};

TEST_F(ToolsTest, AMessageSentReachesTheWatcherWithEveryField) {
    auto hub = startHub();
    auto monitor = startMonitor();
    auto watch = startWatch({"--schema", "x10.basic", "--count", "1"});
    ASSERT_TRUE(sawWatcher(*monitor, "hbeat.app"));

    const Finished sent = send({"-t", "xpl-trig", "-s", "acme-remote.den", "-d", "acme-lamp.hall", "-c", "X10.Basic",
                                "device=a1", "command=on", "label=Front door, left"});
    EXPECT_EQ(sent.exitCode, 0) << sent.errors;
    EXPECT_EQ(sent.errors, "");
    const Finished shown = watch->finish(60'000);
    EXPECT_EQ(shown.exitCode, 0);
    const auto shownLines = lines(shown.output);
    ASSERT_EQ(shownLines.size(), 7u) << shown.output;
    // The copy comes from the hub, from the address it sends to the watcher from.
    EXPECT_TRUE(std::regex_match(shownLines[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z from \d+\.\d+\.\d+\.\d+)")))
        << shownLines[0];
    EXPECT_EQ(shownLines[1], "  xpl-trig hop=1 acme-remote.den -> acme-lamp.hall");
    EXPECT_EQ(shownLines[2], "  x10.basic");
    EXPECT_EQ(shownLines[3], "    device=a1");
    EXPECT_EQ(shownLines[4], "    command=on");
    EXPECT_EQ(shownLines[5], "    label=Front door, left");
    EXPECT_EQ(shownLines[6], "");
}

TEST_F(ToolsTest, TheDefaultsTheBodyOnStandardInputAndARepeatedBurst) {
    auto hub = startHub();
    auto monitor = startMonitor();
    auto watch = startWatch({"--json", "--schema", "test.*", "--count", "3"});
    ASSERT_TRUE(sawWatcher(*monitor, "hbeat.app"));

    const Finished sent = sendWithInput("first=1\\nsecond=two words\\n", {"-c", "test.burst", "-", "last=3", "--repeat",
                                                                          "3", "--interval", "50"});
    EXPECT_EQ(sent.exitCode, 0) << sent.errors;
    const Finished shown = watch->finish(60'000);
    EXPECT_EQ(shown.exitCode, 0);
    const auto shownLines = lines(shown.output);
    ASSERT_EQ(shownLines.size(), 3u) << shown.output;
    for (const std::string& line : shownLines) {
        const auto parsed = nlohmann::json::parse(line);
        EXPECT_EQ(parsed["type"], "xpl-cmnd");
        EXPECT_EQ(parsed["target"], "*");
        EXPECT_TRUE(parsed["source"].get<std::string>().starts_with("kelbrin-send.")) << line;
        EXPECT_EQ(parsed["schema"], "test.burst");
        EXPECT_EQ(parsed["body"], nlohmann::json::parse(R"([{"name":"first","value":"1"},
            {"name":"second","value":"two words"},{"name":"last","value":"3"}])"));
        EXPECT_EQ(parsed["values"], nlohmann::json::parse(R"({"first":"1","second":"two words","last":"3"})"));
    }
}

TEST_F(ToolsTest, TheFiltersPassOnlyWhatMatchesAndTheTimeOutEndsWithOne) {
    auto hub = startHub();
    auto monitor = startMonitor();
    auto watch = startWatch({"--type", "xpl-trig", "--source", "acme-*", "--schema", "x10.*", "--count", "2"});
    ASSERT_TRUE(sawWatcher(*monitor, "hbeat.app"));

    fromMonitor(*monitor, message("xpl-trig", "acme-a.b", "x10.basic", "n=1\n"));
    fromMonitor(*monitor, message("xpl-cmnd", "acme-a.b", "x10.basic", "n=2\n"));
    fromMonitor(*monitor, message("xpl-trig", "other-a.b", "x10.basic", "n=3\n"));
    fromMonitor(*monitor, message("xpl-trig", "acme-a.b", "sensor.basic", "n=4\n"));
    fromMonitor(*monitor, message("xpl-trig", "ACME-x.y", "x10.security", "n=5\n"));
    const Finished shown = watch->finish(60'000);
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_NE(shown.output.find("n=1"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("n=5"), std::string::npos) << shown.output;
    for (const char* excluded : {"n=2", "n=3", "n=4", "hbeat"}) {
        EXPECT_EQ(shown.output.find(excluded), std::string::npos) << excluded << "\n" << shown.output;
    }

    auto waiting = startWatch({"--schema", "never.seen", "--timeout", "2"});
    const Finished timedOut = waiting->finish(60'000);
    EXPECT_EQ(timedOut.exitCode, 1);
    EXPECT_EQ(timedOut.output, "");
}

// What came from the network reaches the terminal escaped, however it is made; the watcher
// carries on through datagrams that are no messages, which the hub drops, so they are sent to
// the watchers' own ports.
TEST_F(ToolsTest, NothingFromTheNetworkReachesTheTerminalUnescaped) {
    auto hub = startHub();
    auto monitor = startMonitor();
    auto readable = startWatch({"--source", "acme-*", "--count", "2"});
    auto json = startWatch({"--json", "--source", "acme-*", "--count", "2"});
    const std::vector<std::uint16_t> ports = watcherPorts(*monitor, 2);
    ASSERT_EQ(ports.size(), 2u);

    std::string controls;
    for (char byte = 1; byte < 0x20; ++byte) {
        if (byte != '\n' && byte != '\r') controls += byte;
    }
    const std::string value = "<" + controls + "\x7f\x1b[2J caf\xc3\xa9 \xe2\x82\xac \x9b\xff>";
    const std::string hostile = message("xpl-trig", "acme-\x1b]0;x\x07.b", "x10.b\x1b[m", "na\x1bme=" + value + "\n");
    for (const std::uint16_t port : ports) {
        monitor->sendTo("not an xPL message\n", "127.0.0.1", port);
        monitor->sendTo(std::string(1500, '\x1b'), "127.0.0.1", port);
    }
    fromMonitor(*monitor, hostile);
    fromMonitor(*monitor, message("xpl-trig", "acme-plain.b", "x10.basic", "after=hostile\n"));

    const Finished shownReadable = readable->finish(60'000);
    EXPECT_EQ(shownReadable.exitCode, 0);
    EXPECT_TRUE(isPlainAscii(shownReadable.output)) << shownReadable.output;
    EXPECT_NE(shownReadable.output.find("\\x1B[2J caf\\xC3\\xA9"), std::string::npos) << shownReadable.output;
    EXPECT_NE(shownReadable.output.find("after=hostile"), std::string::npos);

    const Finished shownJson = json->finish(60'000);
    EXPECT_EQ(shownJson.exitCode, 0);
    EXPECT_TRUE(isPlainAscii(shownJson.output)) << shownJson.output;
    const auto jsonLines = lines(shownJson.output);
    ASSERT_EQ(jsonLines.size(), 2u) << shownJson.output;
    const auto parsed = nlohmann::json::parse(jsonLines[0]);
    // Valid UTF-8 comes back as it was sent; a byte that is no UTF-8 as U+FFFD.
    EXPECT_EQ(parsed["body"][0]["value"],
              "<" + controls + "\x7f\x1b[2J caf\xc3\xa9 \xe2\x82\xac \xef\xbf\xbd\xef\xbf\xbd>");
    EXPECT_EQ(parsed["body"][0]["name"], "na\x1bme");
    EXPECT_EQ(parsed["source"], "acme-\x1b]0;x\x07.b");
    EXPECT_EQ(nlohmann::json::parse(jsonLines[1])["body"][0]["value"], "hostile");
}

TEST_F(ToolsTest, RawOutputIsTheBytesAsReceived) {
    auto hub = startHub();
    auto monitor = startMonitor();
    auto watch = startWatch({"--raw", "--schema", "x10.basic", "--count", "1"});
    ASSERT_TRUE(sawWatcher(*monitor, "hbeat.app"));
    const std::string sent = message("xpl-cmnd", "Acme-Raw.b", "X10.Basic", "Device=A1\n");
    fromMonitor(*monitor, sent);
    const Finished shown = watch->finish(60'000);
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_EQ(shown.output, sent);
}

struct BadInput {
    std::vector<std::string> arguments;
    std::string firstWords;
};

// Each bad field is refused with one line naming it, exit 2, and nothing is sent.
TEST_F(ToolsTest, EveryBadFieldIsRefusedAndNothingSent) {
    auto listener = std::make_unique<UdpClient>("127.0.0.1", 0, hubSide());
    const std::string to = "127.0.0.1:" + std::to_string(listener->port());
    const std::string longValue(129, 'v');
    const BadInput cases[] = {
        {{"-t", "xpl-command", "-c", "x10.basic"}, "kelbrin-send: type: "},
        {{"-s", "acme_remote.den", "-c", "x10.basic"}, "kelbrin-send: source: "},
        {{"-s", "toolongvendor-remote.den", "-c", "x10.basic"}, "kelbrin-send: source: "},
        {{"-s", "acme-remote.muchtoolonginstance", "-c", "x10.basic"}, "kelbrin-send: source: "},
        {{"-s", "acme-remote", "-c", "x10.basic"}, "kelbrin-send: source: "},
        {{"-d", "acme", "-c", "x10.basic"}, "kelbrin-send: target: "},
        {{"-c", "x10"}, "kelbrin-send: schema: "},
        {{"-c", "x10.toolongtype"}, "kelbrin-send: schema: "},
        {{"-c", "x1 0.basic"}, "kelbrin-send: schema: "},
        {{"-c", "x10.basic", "device=a1", "bad_name=x"}, "kelbrin-send: body item 2 name: "},
        {{"-c", "x10.basic", "seventeen-letters=x"}, "kelbrin-send: body item 1 name: "},
        {{"-c", "x10.basic", "device=" + longValue}, "kelbrin-send: body item 1 value: "},
        {{"-c", "x10.basic", "device=a\x1b[2J"}, "kelbrin-send: body item 1 value: "},
        {{"-c", "x10.basic", "device=a\nb"}, "kelbrin-send: body item 1 value: "},
        {{"-c", "x10.basic", "noequals"}, "kelbrin-send: body: "},
        {{"device=a1"}, "kelbrin-send: -c/--schema"},
        {{"-c", "x10.basic", "--repeat", "0"}, "kelbrin-send: --repeat: 0 not in range 1..1000000\n"},
        {{"-c", "x10.basic", "--interval", "abc"}, "kelbrin-send: --interval: abc is not a whole number in 0..3600000\n"},
        {{"-c", "x10.basic", "--to", "host:99999"}, "kelbrin-send: --to: host is not an IPv4 address\n"},
        {{"-c", "x10.basic", "--bogus"}, "kelbrin-send: The following argument was not expected: --bogus\n"},
    };
    for (const BadInput& bad : cases) {
        std::vector<std::string> arguments{"--to", to};
        arguments.insert(arguments.end(), bad.arguments.begin(), bad.arguments.end());
        const Finished refused = send(arguments);
        EXPECT_EQ(refused.exitCode, 2) << bad.firstWords;
        EXPECT_TRUE(refused.errors.starts_with(bad.firstWords)) << refused.errors;
        EXPECT_EQ(lines(refused.errors).size(), 1u) << refused.errors;
        EXPECT_EQ(refused.output, "");
        EXPECT_FALSE(listener->receive(0)) << bad.firstWords << ": sent anyway";
    }
    EXPECT_FALSE(listener->receive(500));
    const Finished sent = send({"--to", to, "-c", "x10.basic", "device=a1"});
    EXPECT_EQ(sent.exitCode, 0);
    const auto datagram = listener->receive(10'000);
    ASSERT_TRUE(datagram) << "a good message to the same place arrives";
    EXPECT_NE(datagram->bytes.find("x10.basic\n{\ndevice=a1\n}\n"), std::string::npos);
}

// --help and --version on standard output with exit code 0.
TEST_F(ToolsTest, EveryCompanionProgramPrintsItsVersionAndItsHelp) {
    const std::pair<const char*, std::string> programs[] = {{"KELBRIN_CTL", "kelbrin-ctl"},
                                                            {"KELBRIN_SEND", "kelbrin-send"},
                                                            {"KELBRIN_WATCH", "kelbrin-watch"},
                                                            {"KELBRIN_MQTT", "kelbrin-mqtt"}};
    for (const auto& [variable, name] : programs) {
        if (!std::getenv(variable)) continue;
        HubProcess process(toolCommand(variable, {"--version"}), hubSide(), environment(), ErrorsTo::collected);
        const Finished shown = process.finish(60'000);
        EXPECT_EQ(shown.exitCode, 0) << name;
        EXPECT_EQ(shown.output, name + " " KELBRIN_VERSION "\n");
        EXPECT_EQ(shown.errors, "") << name;

        HubProcess helped(toolCommand(variable, {"--help"}), hubSide(), environment(), ErrorsTo::collected);
        const Finished help = helped.finish(60'000);
        EXPECT_EQ(help.exitCode, 0) << name;
        EXPECT_TRUE(help.output.starts_with(name + ": ")) << help.output;
        EXPECT_NE(help.output.find("\nUsage: " + name + " [OPTIONS]"), std::string::npos) << help.output;
        EXPECT_NE(help.output.find("\nexit codes: 0 "), std::string::npos) << help.output;
        EXPECT_EQ(help.errors, "") << name;
    }
}

struct Refusal {
    const char* program;
    std::vector<std::string> arguments;
    std::string errors;
};

// A command line a program cannot read ends it with exit code 2 and one line that names the
// reason, before anything is sent or received.
TEST_F(ToolsTest, EachCommandLineRefusalNamesItsReason) {
    const Refusal refusals[] = {
        {"KELBRIN_WATCH", {"--count", "0"}, "kelbrin-watch: --count: 0 not in range 1..4294967295\n"},
        {"KELBRIN_WATCH", {"--interval", "abc"}, "kelbrin-watch: --interval: abc is not a whole number in 1..60\n"},
        {"KELBRIN_WATCH", {"--json", "--raw"}, "kelbrin-watch: --json excludes --raw\n"},
        {"KELBRIN_WATCH", {"--bogus"}, "kelbrin-watch: The following argument was not expected: --bogus\n"},
        {"KELBRIN_CTL", {"bogus"}, "kelbrin-ctl: command: bogus not in {status,clients,trace,metrics}\n"},
        {"KELBRIN_CTL", {"--json", "trace"}, "kelbrin-ctl: --json: the trace has no JSON form, only status and clients\n"},
        {"KELBRIN_MQTT", {"--config"}, "kelbrin-mqtt: --config: 1 required FILE missing\n"},
        {"KELBRIN_MQTT", {"extra"}, "kelbrin-mqtt: The following argument was not expected: extra\n"},
    };
    for (const Refusal& refusal : refusals) {
        if (!std::getenv(refusal.program)) continue;
        SCOPED_TRACE(std::string(refusal.program) + " " + testing::PrintToString(refusal.arguments));
        HubProcess process(toolCommand(refusal.program, refusal.arguments), hubSide(), environment(), ErrorsTo::collected);
        const Finished finished = process.finish(60'000);
        EXPECT_EQ(finished.exitCode, 2);
        EXPECT_EQ(finished.errors, refusal.errors);
        EXPECT_EQ(finished.output, "");
    }
}

TEST_F(ToolsTest, WithoutAHubTheWatcherWarns) {
    auto watch = startWatch({});
    std::string errors;
    for (int attempt = 0; attempt < 600 && errors.find("no hub") == std::string::npos; ++attempt) {
        errors = watch->errorsSoFar(100);
    }
    EXPECT_NE(errors.find("no hub is running on this computer?"), std::string::npos) << errors;
}

TEST_F(ToolsTest, WithAHubTheWatcherDoesNotWarn) {
    auto hub = startHub();
    auto monitor = startMonitor();
    auto watch = startWatch({});
    ASSERT_TRUE(sawWatcher(*monitor, "hbeat.app"));
    // Past the first wait for the echo.
    for (int attempt = 0; attempt < 50; ++attempt) watch->errorsSoFar(100);
    EXPECT_EQ(watch->errorsSoFar(0), "");
}

struct GivingUp {
    const char* program;
    std::vector<std::string> arguments;
    bool stopRequest;  // made a second after the start, while the program still tries
    std::chrono::seconds within;
};

// A ListenOnAddress that is no address of this computer: a command gives up within seconds, or at
// once on a stop request, naming the address and the system's reason, where it used to wait for
// ever. Wine binds any address it is given, so only the Linux programs meet the refusal.
TEST_F(ToolsTest, AListenOnAddressOfAnotherComputerEndsEachCommandWithinSeconds) {
    if (Target::current().isWindows()) GTEST_SKIP() << "Wine binds any address it is given";
    writeRegistry("\"ListenOnAddress\"=\"203.0.113.1\"\n\"BroadcastAddress\"=\"127.0.0.1\"\n");
    const std::string refusal = "Unable to bind to a port on 203.0.113.1: Cannot assign requested address\n";
    const GivingUp cases[] = {
        {"KELBRIN_SEND", {"-c", "x10.basic", "device=a1"}, false, std::chrono::seconds(10)},
        {"KELBRIN_WATCH", {}, false, std::chrono::seconds(10)},
        {"KELBRIN_WATCH", {"--timeout", "2"}, false, std::chrono::seconds(4)},
        {"KELBRIN_WATCH", {}, true, std::chrono::seconds(3)},
    };
    for (const GivingUp& each : cases) {
        SCOPED_TRACE(std::string(each.program) + (each.stopRequest ? " stopped" : ""));
        const auto started = std::chrono::steady_clock::now();
        HubProcess process(toolCommand(each.program, each.arguments), hubSide(), environment(), ErrorsTo::collected);
        if (each.stopRequest) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            process.signal(SIGINT);
        }
        const Finished finished = process.finish(30'000);
        EXPECT_LT(std::chrono::steady_clock::now() - started, each.within);
        EXPECT_EQ(finished.exitCode, 1);
        const std::string name = each.program == std::string("KELBRIN_SEND") ? "kelbrin-send" : "kelbrin-watch";
        EXPECT_EQ(finished.errors, name + ": " + refusal);
    }
    // The hub files the event every xPL hub files, and gives the system's reason in the line beside it.
    HubProcess hub(programCommand({}), hubSide(), environment(), ErrorsTo::terminal);
    EXPECT_TRUE(consoleShows(hub, "Unable to bind to a port on 203.0.113.1\n" + refusal.substr(0, refusal.size() - 1),
                             30'000))
        << consoleText(hub.errorsSoFar(0));
}

// A stop request ends kelbrin-send at once, in its pause between two sends and while it still tries
// to open its sockets, with exit code 130 and how far it got. The stop request is SIGTERM or
// SIGINT on Linux; under Wine SIGINT, Wine's Ctrl-C, and only for the pause: Wine binds any address.
TEST_F(ToolsTest, AStopRequestEndsKelbrinSendAtOnceWith130) {
    const auto receiver = localClient();
    const std::string destination = "127.0.0.1:" + std::to_string(receiver->port());
    const struct {
        const char* registry;  // none: the test's settings
        int request;
        bool firstSent;
        const char* said;
    } cases[] = {
        {nullptr, SIGTERM, true, "kelbrin-send: stopped after 1 of 100 sends\n"},
        {nullptr, SIGINT, true, "kelbrin-send: stopped after 1 of 100 sends\n"},
        {"\"ListenOnAddress\"=\"203.0.113.1\"\n", SIGTERM, false, "kelbrin-send: stopped after 0 of 100 sends\n"},
        {"\"ListenOnAddress\"=\"203.0.113.1\"\n", SIGINT, false, "kelbrin-send: stopped after 0 of 100 sends\n"},
    };
    for (const auto& each : cases) {
        const bool windows = Target::current().isWindows();
        if (windows && (each.request != SIGINT || each.registry)) continue;
        SCOPED_TRACE(std::string(each.said) + " on signal " + std::to_string(each.request));
        if (each.registry) writeRegistry(std::string(each.registry) + "\"BroadcastAddress\"=\"127.0.0.1\"\n");
        HubProcess process(toolCommand("KELBRIN_SEND", {"-c", "test.stop", "--to", destination, "--repeat", "100",
                                                        "--interval", "1000"}),
                           hubSide(), environment(), ErrorsTo::collected);
        if (each.firstSent) {
            EXPECT_TRUE(receiver->receive(30'000)) << "the first send";
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        const auto signalled = std::chrono::steady_clock::now();
        process.signal(each.request);
        const Finished finished = process.finish(30'000);
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(windows ? 10 : 2));
        EXPECT_EQ(finished.exitCode, 130);
        EXPECT_EQ(finished.errors, each.said);
        EXPECT_FALSE(receiver->receive(1500)) << "a send after the stop";
    }
}

// A BroadcastAddress or ListenToAddress entry that is no address: both programs name the setting
// and its value in one line, where the hub silently takes the default or drops the entry, except
// for a list that admits nobody, which the hub names too. The registry file is the Linux programs'.
TEST_F(ToolsTest, AnEntryOfTheXplSettingsThatIsNoAddressIsNamedByBothPrograms) {
    if (Target::current().isWindows()) GTEST_SKIP() << "Wine keeps the xPL settings in its own registry";
    const std::string loopback = "\"BroadcastAddress\"=\"127.0.0.1\"\n";
    const struct {
        std::string values;
        std::string said;
        bool hubSaysIt = false;
    } cases[] = {
        {"\"BroadcastAddress\"=\"192.168.1.256\"\n",
         "xPL setting BroadcastAddress \"192.168.1.256\" is no valid address, 255.255.255.255 instead"},
        {loopback + "\"ListenToAddress\"=\"127.0.0.1,localhost\"\n",
         "xPL setting ListenToAddress: \"localhost\" is no valid address, left out"},
        {loopback + "\"ListenToAddress\"=\"any\"\n",
         "xPL setting ListenToAddress: \"any\" is no valid address, left out; no sender is accepted", true},
        {loopback + "\"ListenToAddress\"=\"\"\n", "xPL setting ListenToAddress \"\" names no address: no sender is accepted",
         true},
        {loopback + "\"ListenToAddress\"=\"127.0.0.1\"\n", ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.values);
        writeRegistry(each.values);
        const Finished sent = send({"--to", "127.0.0.1", "-c", "test.settings", "n=1"});
        EXPECT_EQ(sent.exitCode, 0) << sent.errors;
        EXPECT_EQ(sent.errors, each.said.empty() ? "" : "kelbrin-send: " + each.said + "\n");
        const Finished watched = startWatch({"--timeout", "1"})->finish(30'000);
        const std::string firstLine = watched.errors.substr(0, watched.errors.find('\n'));
        if (each.said.empty()) {
            EXPECT_EQ(watched.errors.find("xPL setting"), std::string::npos) << watched.errors;
        } else {
            EXPECT_EQ(firstLine, "kelbrin-watch: " + each.said) << watched.errors;
        }
        HubProcess hub(programCommand({}), hubSide(), environment(), ErrorsTo::terminal);
        ASSERT_TRUE(consoleShows(hub, "Listening to port 3865", 30'000));
        const std::string console = consoleText(hub.errorsSoFar(500));
        EXPECT_EQ(console.find("xPL setting") != std::string::npos, each.hubSaysIt) << console;
        if (each.hubSaysIt) {
            EXPECT_NE(console.find(each.said), std::string::npos) << console;
        }
    }
}

// In a network namespace with only loopback up, nothing reaches 255.255.255.255: both programs
// name the error, and the watcher blames no missing hub. Wine's sockets live outside the test's
// namespaces.
TEST_F(ToolsTest, WithoutARouteToTheBroadcastAddressBothNameTheError) {
    if (Target::current().isWindows()) GTEST_SKIP() << "Wine's sockets live outside the test's namespaces";
    writeRegistry("");
    const Namespace loopbackOnly("kelbrin-lo-" + std::to_string(getpid()));
    const std::string refused = "cannot send to 255.255.255.255:3865: Network is unreachable; set BroadcastAddress\n";

    HubProcess send(toolCommand("KELBRIN_SEND", {"-c", "x10.basic", "device=a1"}), &loopbackOnly, environment(),
                    ErrorsTo::collected);
    const Finished sent = send.finish(30'000);
    EXPECT_EQ(sent.exitCode, 1);
    EXPECT_EQ(sent.errors, "kelbrin-send: " + refused);

    // Past the first wait for an echo, with a heartbeat that failed again.
    HubProcess watch(toolCommand("KELBRIN_WATCH", {"--timeout", "5"}), &loopbackOnly, environment(),
                     ErrorsTo::collected);
    const Finished watched = watch.finish(30'000);
    EXPECT_EQ(watched.exitCode, 1);
    EXPECT_EQ(watched.errors, "kelbrin-watch: " + refused);
}

// Bound to 127.0.0.1, the hub hears an application that sends to the loopback network's broadcast,
// and no broadcast of the namespace's other interface.
TEST_F(ToolsTest, BoundToTheLoopbackAddressTheHubHearsTheLoopbackBroadcast) {
    if (!computers) GTEST_SKIP() << "the binding under test is the Linux program's; Wine's sockets are outside the namespaces";
    writeRegistry("\"ListenOnAddress\"=\"127.0.0.1\"\n\"BroadcastAddress\"=\"127.255.255.255\"\n");
    auto hub = startHub();
    auto monitor = startMonitor();
    const UdpClient stranger("192.0.2.2", 0, &computers->peer);
    stranger.sendTo(message("xpl-cmnd", "acme-remote.den", "x10.basic", "device=a2\n"), "192.0.2.255", xplPort);
    EXPECT_EQ(monitor->receive(1'000), std::nullopt) << "another interface's broadcast";

    const Finished sent = send({"-c", "x10.basic", "device=a1"});
    EXPECT_EQ(sent.exitCode, 0) << sent.errors;
    const auto copy = monitor->receive(10'000);
    ASSERT_TRUE(copy) << "kelbrin-send's broadcast to 127.255.255.255";
    EXPECT_NE(copy->bytes.find("source=kelbrin-send."), std::string::npos) << copy->bytes;
    EXPECT_NE(copy->bytes.find("\ndevice=a1\n"), std::string::npos) << copy->bytes;
}

// Bound to one address, kelbrin-watch hears the broadcasts that reach its interface, and not those
// of another. No hub runs: a stand-in bound to every address reads the watcher's port from its
// heartbeat, and the other computers send to that port.
TEST_F(ToolsTest, BoundToOneAddressTheWatcherHearsThatInterfaceAlone) {
    if (!computers) GTEST_SKIP() << "the interfaces are the test's namespaces; Wine's sockets are outside them";
    const Network lan(computers->hub, "lan", "198.51.100.20/24", "198.51.100.1/24");
    const Network other(computers->hub, "other", "203.0.113.20/24", "203.0.113.1/24");
    ASSERT_TRUE(lan.ready && other.ready);
    writeRegistry("\"ListenOnAddress\"=\"198.51.100.20\"\n\"BroadcastAddress\"=\"198.51.100.255\"\n");
    const UdpClient hubStandIn("0.0.0.0", xplPort, hubSide());
    auto watch = startWatch({"--json", "--count", "2", "--timeout", "20"});
    const std::vector<std::uint16_t> ports = watcherPorts(hubStandIn, 1);
    ASSERT_EQ(ports.size(), 1u) << "the watcher's heartbeat to 198.51.100.255";

    const UdpClient otherComputer("203.0.113.1", 0, &other.peer);
    otherComputer.sendTo(message("xpl-trig", "acme-other.network", "test.basic", "n=1\n"), "203.0.113.255", ports[0]);
    otherComputer.sendTo(message("xpl-trig", "acme-other.limited", "test.basic", "n=2\n"), "255.255.255.255", ports[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const UdpClient lanComputer("198.51.100.1", 0, &lan.peer);
    lanComputer.sendTo(message("xpl-trig", "acme-lan.network", "test.basic", "n=3\n"), "198.51.100.255", ports[0]);
    lanComputer.sendTo(message("xpl-trig", "acme-lan.limited", "test.basic", "n=4\n"), "255.255.255.255", ports[0]);

    const Finished shown = watch->finish(60'000);
    EXPECT_EQ(shown.exitCode, 0) << shown.errors;
    std::vector<std::string> sources;
    for (const std::string& line : lines(shown.output)) sources.push_back(nlohmann::json::parse(line)["source"]);
    EXPECT_EQ(sources, (std::vector<std::string>{"acme-lan.network", "acme-lan.limited"})) << shown.output;
}

// A hub ended in its console is missed at the watcher's next heartbeat; the watcher says so, announces
// itself every few seconds, and says so again once a hub started anew serves it: within one
// heartbeat interval of the end and a few seconds of the new start.
TEST_F(ToolsTest, AWatcherMissesAHubThatEndedAndFindsItAgainOnceStarted) {
    if (Target::current().isWindows()) GTEST_SKIP() << "the watcher's presence is one for both programs; it takes a minute";
    auto hub = startHub();
    auto watch = startWatch({"--interval", "1"});
    for (int attempt = 0; attempt < 120 && watch->outputSoFar(250).find("hbeat.app") == std::string::npos; ++attempt) {
    }
    ASSERT_NE(watch->outputSoFar(0).find("hbeat.app"), std::string::npos) << "the hub echoed the watcher";
    hub->signal(SIGTERM);
    hub->finish(10'000);
    const auto ended = std::chrono::steady_clock::now();
    const std::string lost = "kelbrin-watch: its heartbeat has not come back: the hub stopped or forgot it";
    for (int attempt = 0; attempt < 400 && watch->errorsSoFar(250).find(lost) == std::string::npos; ++attempt) {
    }
    ASSERT_NE(watch->errorsSoFar(0).find(lost), std::string::npos) << watch->errorsSoFar(0);
    EXPECT_LT(std::chrono::steady_clock::now() - ended, std::chrono::seconds(70)) << "within one heartbeat interval";

    hub = startHub();
    const auto started = std::chrono::steady_clock::now();
    const std::string back = "kelbrin-watch: its heartbeat came back: the hub serves it again";
    for (int attempt = 0; attempt < 120 && watch->errorsSoFar(250).find(back) == std::string::npos; ++attempt) {
    }
    EXPECT_NE(watch->errorsSoFar(0).find(back), std::string::npos) << watch->errorsSoFar(0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "searched for every few seconds";
}

// The stop request that reaches each program: SIGTERM on Linux; under Wine, SIGINT, which Wine
// turns into the console's Ctrl-C event (Wine ends a program on SIGTERM without telling it, and a
// console window that could be closed does not exist here).
TEST_F(ToolsTest, AStopRequestSendsTheEndHeartbeat) {
    auto hub = startHub();
    auto monitor = startMonitor();
    auto watch = startWatch({});
    ASSERT_TRUE(sawWatcher(*monitor, "hbeat.app"));
    settle({monitor.get()});
    watch->signal(Target::current().isWindows() ? SIGINT : SIGTERM);
    EXPECT_TRUE(sawWatcher(*monitor, "hbeat.end"));
    const Finished finished = watch->finish(30'000);
    EXPECT_EQ(finished.exitCode, 0);
}

}  // namespace
