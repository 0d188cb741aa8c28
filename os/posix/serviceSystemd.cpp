#include "os/posix/serviceSystemd.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace os {

namespace {

namespace fs = std::filesystem;

// The receive socket and the table, with room for one of each being replaced.
constexpr int keptDescriptors = 4;

const std::string* unitOf(ServiceHandle service) { return reinterpret_cast<const std::string*>(service.native); }

// systemd expands %-specifiers anywhere in a unit: a literal % is written %%.
std::string withoutSpecifiers(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        escaped += c;
        if (c == '%') escaped += '%';
    }
    return escaped;
}

// A program path with blanks, quotes or backslashes is quoted so that systemd reads it as one word.
std::string commandWord(const std::string& path) {
    if (path.find_first_of(" \t\"'\\") == std::string::npos) return withoutSpecifiers(path);
    std::string quoted = "\"";
    for (char c : withoutSpecifiers(path)) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// The service's name in lower case, as its package is named, works for systemctl too; a name that
// is lower case already needs no alias.
std::string aliasLine(const std::string& serviceName) {
    std::string alias = serviceName;
    for (char& c : alias) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return alias == serviceName ? std::string() : "Alias=" + withoutSpecifiers(alias) + ".service\n";
}

// systemd keeps what the service hands over (its socket, its table) across a restart, and after
// a crash restarts it with them; its state folder keeps the table from a stop to the next start.
// Requires= as well as After=: systemd orders starts by After= alone, and starts the other unit for Requires=.
std::string dependencyLines(const std::string& dependency) {
    if (dependency.empty()) return {};
    const std::string unit = withoutSpecifiers(dependency) + ".service";
    return "\nAfter=" + unit + "\nRequires=" + unit;
}

std::string unitText(const std::string& serviceName, const std::string& description, const std::string& programPath,
                     const std::string& argument, const std::string& dependency) {
    return "[Unit]\nDescription=" + withoutSpecifiers(description) + dependencyLines(dependency) +
           "\n\n[Service]\nType=notify\nExecStart=" + commandWord(programPath) + ' ' + withoutSpecifiers(argument) +
           "\nRestart=on-failure\nFileDescriptorStoreMax=" + std::to_string(keptDescriptors) +
           "\nStateDirectory=kelbrin\n\n[Install]\nWantedBy=multi-user.target\n" + aliasLine(serviceName);
}

std::string withDescription(const std::string& unit, const std::string& description) {
    std::istringstream lines(unit);
    std::string result;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Description=")) line = "Description=" + withoutSpecifiers(description);
        result += line + '\n';
    }
    return result;
}

}  // namespace

SystemdManager::SystemdManager(SystemdSetup systemdSetup) : setup(std::move(systemdSetup)) {}

std::string SystemdManager::unitPath(const std::string& unitName) const { return setup.unitDirectory + '/' + unitName; }

// Written beside the unit and renamed over it, so that systemd never reads half a unit.
bool SystemdManager::writeUnit(const std::string& unitName, const std::string& text) const {
    const std::string target = unitPath(unitName);
    const std::string temporary = target + ".new";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!(file << text) || !file.flush()) return false;
    }
    std::error_code error;
    fs::permissions(temporary, fs::perms(0644), error);
    if (!error) fs::rename(temporary, target, error);
    if (!error) return true;
    fs::remove(temporary, error);
    return false;
}

ManagerHandle SystemdManager::openManager() {
    std::error_code error;
    if (!fs::is_directory(setup.runtimeDirectory, error)) {
        lastFailure = "systemd is not running";
        return {};
    }
    if (!setup.mayManage()) {
        lastFailure = "permission denied, run it as root (sudo)";
        return {};
    }
    return ManagerHandle{1};
}

void SystemdManager::closeManager(ManagerHandle) {}

ServiceHandle SystemdManager::openService(ManagerHandle manager, const std::string& serviceName) {
    std::error_code error;
    const std::string unitName = serviceName + ".service";
    if (!manager || !fs::is_regular_file(unitPath(unitName), error)) {
        lastFailure = "not installed";
        return {};
    }
    return {reinterpret_cast<std::uintptr_t>(new std::string(unitName))};
}

// An automatically started service is an enabled unit.
ServiceHandle SystemdManager::createService(ManagerHandle manager, const std::string& serviceName,
                                            const std::string& displayName, const std::string& programPath,
                                            const std::string& argument, const std::string& dependency) {
    const std::string unitName = serviceName + ".service";
    std::error_code error;
    if (!manager || fs::exists(unitPath(unitName), error)) {
        lastFailure = "already installed, " + unitPath(unitName) + " is there";
        return {};
    }
    if (!writeUnit(unitName, unitText(serviceName, displayName, programPath, argument, dependency))) {
        lastFailure = unitPath(unitName) + " cannot be written";
        return {};
    }
    if (!setup.systemctl({"daemon-reload"}) || !setup.systemctl({"enable", unitName})) {
        fs::remove(unitPath(unitName), error);
        setup.systemctl({"daemon-reload"});
        lastFailure = "systemctl enable " + unitName + " failed";
        return {};
    }
    return {reinterpret_cast<std::uintptr_t>(new std::string(unitName))};
}

void SystemdManager::closeService(ServiceHandle service) { delete unitOf(service); }

// Waits until the old process has ended: a start queued behind an unfinished stop would cancel it.
void SystemdManager::stopService(ServiceHandle service) { setup.systemctl({"stop", *unitOf(service)}); }

void SystemdManager::startService(ServiceHandle service) { setup.systemctl({"start", "--no-block", *unitOf(service)}); }

// A packaged unit of the same name that the removed one hid takes over again, enabled and started
// as its package left it.
bool SystemdManager::deleteService(ServiceHandle service) {
    const std::string& unitName = *unitOf(service);
    if (!setup.systemctl({"disable", unitName})) {
        lastFailure = "systemctl disable " + unitName + " failed";
        return false;
    }
    std::error_code error;
    const bool removed = fs::remove(unitPath(unitName), error);
    if (!removed) lastFailure = unitPath(unitName) + " cannot be removed";
    setup.systemctl({"daemon-reload"});
    if (removed && !packagedUnit(unitName).empty()) {
        setup.systemctl({"enable", unitName});
        setup.systemctl({"start", "--no-block", unitName});
    }
    return removed;
}

std::string SystemdManager::failureReason() { return lastFailure; }

std::string SystemdManager::packagedService(const std::string& serviceName) { return packagedUnit(serviceName + ".service"); }

std::string SystemdManager::packagedUnit(const std::string& unitName) const {
    for (const std::string& directory : setup.packageUnitDirectories) {
        const std::string path = directory + '/' + unitName;
        std::error_code error;
        if (fs::is_regular_file(path, error)) return path;
    }
    return {};
}

void SystemdManager::setDescription(ServiceHandle service, const std::string& description) {
    const std::string& unitName = *unitOf(service);
    std::ifstream file(unitPath(unitName), std::ios::binary);
    std::ostringstream unit;
    if (!(unit << file.rdbuf())) return;
    if (writeUnit(unitName, withDescription(unit.str(), description))) setup.systemctl({"daemon-reload"});
}

}  // namespace os
