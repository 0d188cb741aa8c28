/*
 * Owns one relay process and the temporary folder it works in. Starting, signalling and waiting go
 * through HubProcess, and the figures are looked up by process id. They need the process object,
 * which stop releases, so they must be read before stop.
 */
#include "bench/relay/relayProcess.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/system/hubProcess.h"
#include "tests/system/processFigures.h"

namespace {

// The table shows the sockets of the caller's own network namespace, so this must run in the same
// one as the relay. In hexadecimal 3865 is 0F19: 15 * 256 + 25.
bool isXplPortBound() {
    // The local address column of a socket bound to port 3865 ends in :0F19.
    std::ifstream table("/proc/net/udp");
    for (std::string line; std::getline(table, line);) {
        if (line.find(":0F19 ") != std::string::npos) return true;
    }
    return false;
}

}  // namespace

// The relay keeps its registry file and control channel in a folder of its own, removed with it.
RelayProcess::RelayProcess(const std::vector<std::string>& wrapper, const std::string& program) {
    char made[] = "/tmp/kelbrin-relay-load-XXXXXX";
    // mkdtemp replaces the X characters in place. If it fails, folder stays empty, which the
    // destructor checks before it removes anything.
    if (mkdtemp(made)) folder = made;
    std::vector<std::string> commandLine = wrapper;
    commandLine.push_back(program);
    process = std::make_unique<HubProcess>(
        commandLine, nullptr,
        std::vector<std::string>{"XPL_REGISTRY=" + folder + "/registry.reg", "KELBRIN_CONTROL=" + folder + "/control/channel"});
}

RelayProcess::~RelayProcess() {
    // The relay is ended first, so that it is not still using the folder when that is removed.
    stop(0);
    if (!folder.empty()) std::filesystem::remove_all(folder);
}

bool RelayProcess::waitForXplPort(double timeoutSeconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!isXplPortBound()) {
        // A relay that has ended can no longer bind the port, so the wait is cut short.
        if (hasEnded() || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The leading :: selects the free function; without it the name would mean this member, which
// takes no argument.
bool RelayProcess::hasEnded() const { return ::hasEnded(process->processId()); }

double RelayProcess::cpuSeconds() const { return ::cpuSeconds(process->processId()); }

std::uint64_t RelayProcess::peakRssKilobytes() const { return ::peakRssKilobytes(process->processId()); }

void RelayProcess::stop(double timeoutSeconds) {
    // Lets the destructor call stop again after an explicit stop.
    if (!process) return;
    process->signal(SIGTERM);
    process->finish(static_cast<int>(timeoutSeconds * 1000));
    process.reset();
}
