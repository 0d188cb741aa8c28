// A service for the wrapper's tests. Its service name is its program file's name, so that copies
// under other names install side by side. The run function leaves a marker beside the program:
// "running" while it runs, "stopped" once it has seen the stop event. It then holds until the test
// removes the marker, so that the test can watch the stop-pending state; a test ends a console run
// the same way. Every wait is bounded: the host ends by itself when no test is left to end it.

#include <filesystem>
#include <fstream>
#include <string>

#include "host/Service.h"
#include "os/clock.h"
#include "os/process.h"

namespace {

constexpr int pollMilliseconds = 50;
constexpr int runLimitPolls = 2 * 60 * 1000 / pollMilliseconds;
constexpr int holdLimitPolls = 30 * 1000 / pollMilliseconds;

std::string markerPath() { return os::programPath() + ".marker"; }

void writeMarker(const std::string& path, const char* text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

int runUntilStopped(os::Event*, os::Event* stopEvent, void*) {
    const std::string marker = markerPath();
    writeMarker(marker, "running\n");
    bool stopped = false;
    for (int poll = 0; poll < runLimitPolls && !stopped; ++poll) {
        if (!exists(marker)) return 0;
        stopped = stopEvent->wait(pollMilliseconds);
    }
    if (!stopped) return 0;
    writeMarker(marker, "stopped\n");
    for (int poll = 0; poll < holdLimitPolls && exists(marker); ++poll) os::sleepMilliseconds(pollMilliseconds);
    return 0;
}

}  // namespace

int main(int argumentCount, char** arguments) {
    const std::string name = std::filesystem::path(os::programPath()).stem().string();
    Service* service =
        createServiceObject(name.c_str(), "Test service of the Kelbrin service wrapper", runUntilStopped, nullptr);
    const int result = service->dispatch(argumentCount, arguments);
    destroyServiceObject();
    return result;
}
