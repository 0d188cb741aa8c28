#include <unistd.h>

#include <cstdlib>

#include "os/localChannel.h"

namespace os {

namespace {

constexpr std::uint16_t standardHubPort = 3865;
constexpr const char* rootsChannel = "/run/kelbrin/control";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string standardName() {
    if (std::string chosen = environment("KELBRIN_CONTROL"); !chosen.empty()) return chosen;
    if (geteuid() == 0) return rootsChannel;
    if (std::string runtime = environment("XDG_RUNTIME_DIR"); !runtime.empty()) return runtime + "/kelbrin/control";
    // No runtime folder (a login without systemd's session): a folder of this user's own in /tmp,
    // which listenLocal makes private or refuses when someone else made it first.
    return "/tmp/kelbrin-" + std::to_string(geteuid()) + "/control";
}

std::string forPort(std::string name, std::uint16_t receivePort) {
    if (receivePort != standardHubPort) name += "-" + std::to_string(receivePort);
    return name;
}

}  // namespace

std::string hubChannelName(std::uint16_t receivePort) { return forPort(standardName(), receivePort); }

std::string serviceHubChannelName(std::uint16_t receivePort) { return forPort(rootsChannel, receivePort); }

bool runsAsServiceUser() { return geteuid() == 0; }

}  // namespace os
