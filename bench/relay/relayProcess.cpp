#include "bench/relay/relayProcess.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/system/hubProcess.h"

namespace {

// The fields of /proc/<pid>/stat after the command name, which may hold blanks itself.
std::vector<std::string> statFields(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t nameEnd = text.rfind(')');
    std::istringstream rest(nameEnd == std::string::npos ? "" : text.substr(nameEnd + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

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
    if (mkdtemp(made)) folder = made;
    std::vector<std::string> commandLine = wrapper;
    commandLine.push_back(program);
    process = std::make_unique<HubProcess>(
        commandLine, nullptr,
        std::vector<std::string>{"XPL_REGISTRY=" + folder + "/registry.reg", "KELBRIN_CONTROL=" + folder + "/control/channel"});
}

RelayProcess::~RelayProcess() {
    stop(0);
    if (!folder.empty()) std::filesystem::remove_all(folder);
}

bool RelayProcess::waitForXplPort(double timeoutSeconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!isXplPortBound()) {
        if (hasEnded() || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// An ended child stays a zombie (state Z) until it is waited for.
bool RelayProcess::hasEnded() const {
    const std::vector<std::string> fields = statFields(process->processId());
    return fields.empty() || fields[0] == "Z";
}

double RelayProcess::cpuSeconds() const {
    // utime and stime are fields 14 and 15, the 12th and 13th after the command name.
    const std::vector<std::string> fields = statFields(process->processId());
    if (fields.size() < 13) return 0;
    const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::uint64_t RelayProcess::peakRssKilobytes() const {
    std::ifstream status("/proc/" + std::to_string(process->processId()) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
    }
    return 0;
}

void RelayProcess::stop(double timeoutSeconds) {
    if (!process) return;
    process->signal(SIGTERM);
    process->finish(static_cast<int>(timeoutSeconds * 1000));
    process.reset();
}
