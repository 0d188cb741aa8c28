#pragma once
// The relay under test (the hub or the forwarder), started in the run's namespace, and what /proc
// tells about its process.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class HubProcess;

class RelayProcess {
public:
    // Starts wrapper words + program with XPL_REGISTRY naming a file that does not exist, so that
    // the hub runs on its defaults.
    RelayProcess(const std::vector<std::string>& wrapper, const std::string& program);
    ~RelayProcess();
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    // Waits until something binds the xPL port in this namespace; false when the relay ended first
    // or after the time-out.
    bool waitForXplPort(double timeoutSeconds) const;
    bool hasEnded() const;
    double cpuSeconds() const;  // user and system time so far
    std::uint64_t peakRssKilobytes() const;
    // Asks it to end (SIGTERM) and waits for that, so that a wrapper such as valgrind writes its
    // output; killed after the time-out.
    void stop(double timeoutSeconds);

private:
    std::unique_ptr<HubProcess> process;
    std::string folder;
};
