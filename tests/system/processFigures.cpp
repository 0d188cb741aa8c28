#include "processFigures.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

std::uint64_t statusKilobytes(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name, 0) == 0) return std::stoull(line.substr(name.size()));
    }
    return 0;
}

}  // namespace

// An ended child stays a zombie (state Z) until it is waited for.
bool hasEnded(pid_t pid) {
    const std::vector<std::string> fields = statFields(pid);
    return fields.empty() || fields[0] == "Z";
}

double cpuSeconds(pid_t pid) {
    // utime and stime are fields 14 and 15, the 12th and 13th after the command name.
    const std::vector<std::string> fields = statFields(pid);
    if (fields.size() < 13) return 0;
    const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::uint64_t peakRssKilobytes(pid_t pid) { return statusKilobytes(pid, "VmHWM:"); }

std::uint64_t rssKilobytes(pid_t pid) { return statusKilobytes(pid, "VmRSS:"); }
