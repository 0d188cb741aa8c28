/*
 * Runs the program as a Windows service under Wine and gives tests the means to control and
 * inspect it. The sc tool sends start and stop requests, while a separate query tool named by
 * KELBRIN_SCQUERY reports the result as key=value text. Those requests can return before the
 * service has changed state, so the helpers poll with a bounded number of attempts and return
 * false when these run out.
 */
#include "windowsService.h"

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

// Each test starts without a service and without a table kept by an earlier one: the stop that
// the uninstall sends writes one, so it is removed once the service is gone.
void WindowsService::SetUp() {
    if (!Target::current().isWindows()) GTEST_SKIP() << "Wine's service control manager runs Windows programs";
    HubTest::SetUp();
    uninstall();
    waitUntilRemoved();
    std::filesystem::remove(stateFile());
}

void WindowsService::TearDown() {
    // GoogleTest calls TearDown even after SetUp skips, so the same guard keeps it from undoing a
    // setup that never ran.
    if (!Target::current().isWindows()) return;
    uninstall();
    waitUntilRemoved();
    std::filesystem::remove(stateFile());
    wineKeptRunning.reset();
    HubTest::TearDown();
}

Finished WindowsService::program(const std::string& word) { return runToEnd(programCommand({word}), 120'000); }

std::string WindowsService::query(const std::string& service) {
    // Without the variable the result is empty: waitForState then runs out of attempts, while
    // waitUntilRemoved succeeds at once.
    const char* tool = std::getenv("KELBRIN_SCQUERY");
    return tool ? runToEnd(Target::current().windowsCommand({tool, service}), 60'000).output : std::string();
}

std::string WindowsService::binaryPath(const std::string& service) {
    const std::string configuration = query(service);
    const auto pathLine = configuration.find("binaryPath=");
    if (pathLine == std::string::npos) return {};
    // "binaryPath=" is 11 characters long, so the value starts at pathLine + 11. If no newline
    // follows, the huge count is clamped by substr to the end of the text.
    return configuration.substr(pathLine + 11, configuration.find('\n', pathLine) - pathLine - 11);
}

bool WindowsService::waitForState(const std::string& state, const std::string& service) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The newline makes the match exact: "state=1" alone would also match a value such as
        // "state=10".
        if (query(service).find("state=" + state + "\n") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

bool WindowsService::waitUntilRemoved(const std::string& service) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (query(service).find("state=") == std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

bool WindowsService::stop() {
    runToEnd(Target::current().windowsCommand({"sc", "stop", "Kelbrin"}), 60'000);
    // 1 is the service control manager's code for stopped, and 4, used in start, for running.
    return waitForState("1");
}

bool WindowsService::start() {
    runToEnd(Target::current().windowsCommand({"sc", "start", "Kelbrin"}), 60'000);
    return waitForState("4");
}

// wine.sh runs in the prefix beside it (cmake/wine.sh.in).
std::string WindowsService::stateFile() const {
    const std::filesystem::path prefix = std::filesystem::path(Target::current().wine).parent_path() / "wineprefix";
    return (prefix / "drive_c" / "ProgramData" / "Kelbrin" / "clients.dat").string();
}

bool WindowsService::listed(const nlohmann::json& clients, std::uint16_t port) {
    return std::any_of(clients.begin(), clients.end(),
                       [&](const nlohmann::json& client) { return client["port"] == port; });
}

bool WindowsService::listedSoon(std::uint16_t port) {
    // Twenty attempts with 500 ms pauses give the client about ten seconds to appear; a failed
    // request counts as not listed yet.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (const auto clients = askJson("clients"); clients && listed(*clients, port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
}

// Wine's ping waits a second between echoes: ten minutes, longer than any test; ended at TearDown.
void WindowsService::keepWineRunning() {
    wineKeptRunning = std::make_unique<HubProcess>(
        Target::current().windowsCommand({"ping", "-n", "600", "127.0.0.1"}));
}
