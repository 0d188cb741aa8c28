#include "windowsService.h"

#include <chrono>
#include <cstdlib>
#include <thread>

void WindowsService::SetUp() {
    if (!Target::current().isWindows()) GTEST_SKIP() << "Wine's service control manager runs Windows programs";
    HubTest::SetUp();
    uninstall();
}

void WindowsService::TearDown() {
    if (!Target::current().isWindows()) return;
    uninstall();
    HubTest::TearDown();
}

Finished WindowsService::program(const std::string& word) { return runToEnd(programCommand({word}), 120'000); }

std::string WindowsService::query() {
    const char* tool = std::getenv("KELBRIN_SCQUERY");
    return tool ? runToEnd(Target::current().windowsCommand({tool, "Kelbrin"}), 60'000).output : std::string();
}

std::string WindowsService::binaryPath() {
    const std::string configuration = query();
    const auto pathLine = configuration.find("binaryPath=");
    if (pathLine == std::string::npos) return {};
    return configuration.substr(pathLine + 11, configuration.find('\n', pathLine) - pathLine - 11);
}

bool WindowsService::waitForState(const std::string& state) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (query().find("state=" + state + "\n") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}
