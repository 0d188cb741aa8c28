#include "hubFixture.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

std::string heartbeat(std::uint16_t port, const std::string& remoteIp, const std::string& lineEnd,
                      const std::string& interval) {
    const std::string lines[] = {"xpl-stat", "{", "hop=1", "source=acme-probe.test", "target=*", "}", "hbeat.app", "{",
                                 "interval=" + interval, "port=" + std::to_string(port), "remote-ip=" + remoteIp,
                                 "version=1.0", "}"};
    std::string text;
    for (const auto& line : lines) text += line + lineEnd;
    return text;
}

std::vector<std::string> ctlCommand(const std::vector<std::string>& arguments) {
    std::vector<std::string> commandLine;
    const char* program = std::getenv("KELBRIN_CTL");
    if (Target::current().isWindows()) commandLine.push_back(Target::current().wine);
    commandLine.push_back(program ? program : "kelbrin-ctl");
    commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
    return commandLine;
}

// mkdtemp writes the chosen name over the X's, so the template must be a writable array. A failed
// ASSERT leaves only this function; GoogleTest then skips the test body.
void HubTest::SetUp() {
    char folder[] = "/tmp/kelbrin-system-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    scratch = folder;
    if (!Target::current().isWindows()) {
        computers = std::make_unique<TwoComputers>();
        ASSERT_TRUE(computers->ready) << "cannot make the test's network namespaces (root needed)";
    }
}

// GoogleTest calls this even when SetUp failed or skipped, so computers may be null here.
void HubTest::TearDown() {
    computers.reset();
    std::filesystem::remove_all(scratch);
}

std::vector<std::string> HubTest::environment(std::vector<std::string> extra) const {
    // The Linux program keeps its registry in a file of the test's own, never in /etc.
    extra.push_back("XPL_REGISTRY=" + scratch + "/registry.reg");
    // Its control channel too, in a folder that the hub makes for itself, unless the test names one.
    const bool named = std::any_of(extra.begin(), extra.end(),
                                   [](const std::string& entry) { return entry.starts_with("KELBRIN_CONTROL="); });
    if (!named) extra.push_back("KELBRIN_CONTROL=" + controlChannel());
    return extra;
}

std::unique_ptr<HubProcess> HubTest::startHub(const std::vector<std::string>& arguments,
                                              std::vector<std::string> extraEnvironment) {
    return std::make_unique<HubProcess>(programCommand(arguments), hubSide(), environment(std::move(extraEnvironment)));
}

std::unique_ptr<UdpClient> HubTest::localClient(const std::string& address) {
    return std::make_unique<UdpClient>(address, 0, hubSide());
}

// Repeats the heartbeat until the client receives something, and returns that first datagram
// without checking what it is. Heartbeats sent before the answer came may each bring a datagram
// later, which is why callers follow with settle().
std::optional<Datagram> HubTest::announce(const UdpClient& client, const std::string& lineEnd,
                                          const std::string& remoteIp, const std::string& hubAddress) {
    // Wine takes a while to start the program; the Linux program answers within milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        client.sendTo(heartbeat(client.port(), remoteIp, lineEnd), hubAddress, xplPort);
        if (auto echo = client.receive(250)) return echo;
    }
    return std::nullopt;
}

// Throws away what is queued until a full round finds every client silent. One silent client is
// not enough, as more may have reached it while the others were being drained. After 20 rounds it
// gives up without telling the caller.
void HubTest::settle(const std::vector<const UdpClient*>& clients) {
    for (int round = 0; round < 20; ++round) {
        bool quiet = true;
        for (const UdpClient* client : clients) {
            for (int discarded = 0; discarded < 1000 && client->receive(round == 0 ? 300 : 100); ++discarded) {
                quiet = false;
            }
        }
        if (quiet) return;
    }
}

std::string HubTest::controlChannel() const {
    return Target::current().isWindows() ? std::string("\\\\.\\pipe\\Kelbrin") : scratch + "/control/channel";
}

Finished HubTest::ctl(const std::vector<std::string>& arguments, std::vector<std::string> extraEnvironment) {
    HubProcess process(ctlCommand(arguments), nullptr, environment(std::move(extraEnvironment)), ErrorsTo::collected);
    return process.finish(60'000);
}

std::optional<nlohmann::json> HubTest::askJson(const std::string& what) {
    const Finished finished = ctl({"--json", what});
    if (finished.exitCode != 0) return std::nullopt;
    // With exceptions switched off, malformed text gives a discarded value, which the next line
    // turns into nullopt.
    auto value = nlohmann::json::parse(finished.output, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

bool HubTest::consoleShows(HubProcess& process, const std::string& text, int timeoutMilliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    // The texts are compared without their line ends.
    const std::string wanted = unbrokenConsoleText(text);
    // The text is looked for before the clock is checked, so even a timeout of zero gets one look.
    while (unbrokenConsoleText(process.errorsSoFar(100)).find(wanted) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    return true;
}

std::size_t HubTest::occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

namespace {

// Joins nested names with dots: {"a": {"b": 3}} becomes the entry "a.b" with value 3. A leaf that
// is not a number makes get throw.
void flatten(const nlohmann::json& object, const std::string& prefix, Counters& counters) {
    for (const auto& [name, value] : object.items()) {
        if (value.is_object()) {
            flatten(value, prefix + name + ".", counters);
        } else {
            counters[prefix + name] = value.get<std::uint64_t>();
        }
    }
}

}  // namespace

// Empty when the control program fails or its output does not parse; countersAfter() takes that as
// not yet reached.
Counters HubTest::counters() {
    Counters result;
    if (const auto status = askJson("status")) flatten((*status)["counters"], "", result);
    return result;
}

// Polls until every named counter has grown by at least its delta: with 4 before and a delta of 3,
// a reading of 7 or more will do. After 120 attempts it returns the last reading anyway, so the
// caller must check the values itself. A name missing from before makes at() throw.
Counters HubTest::countersAfter(const Counters& before, const Counters& expected) {
    Counters now;
    for (int attempt = 0; attempt < 120; ++attempt) {
        now = counters();
        bool reached = !now.empty();
        for (const auto& [name, delta] : expected) reached = reached && now[name] >= before.at(name) + delta;
        if (reached) return now;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return now;
}

bool HubTest::waitForChannel(const std::vector<std::string>& extraEnvironment) {
    for (int attempt = 0; attempt < 120; ++attempt) {
        if (ctl({"status"}, extraEnvironment).exitCode == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
}

void HubTest::setWineSetting(const std::string& name, const std::string& value) {
    // 32-bit and 64-bit programs see separate copies of this key, so the value goes into both
    // views.
    for (const char* view : {"/reg:32", "/reg:64"}) {
        const Finished added = runToEnd(Target::current().windowsCommand({"reg", "add", "HKLM\\SOFTWARE\\xPL", "/v", name,
                                                                         "/t", "REG_SZ", "/d", value, "/f", view}),
                                        60'000);
        ASSERT_EQ(added.exitCode, 0) << name << " " << view << ": " << added.output;
    }
}

void HubTest::removeWineSettings() {
    for (const char* view : {"/reg:32", "/reg:64"}) {
        // The result is ignored because deleting a key that does not exist fails too.
        runToEnd(Target::current().windowsCommand({"reg", "delete", "HKLM\\SOFTWARE\\xPL", "/f", view}), 60'000);
    }
}

void HubTest::writeRegistry(const std::string& values) const {
    // The temporary stream closes at the end of this statement, so the file is complete on return.
    // An earlier file is replaced, not extended.
    std::ofstream(scratch + "/registry.reg") << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\xPL]\n"
                                             << values;
}
