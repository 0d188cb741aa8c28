#pragma once
// The service manager on POSIX: systemd. A service is the unit file <name>.service; the process
// serves as a service when systemd started it with NOTIFY_SOCKET set.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "os/event.h"
#include "os/service.h"

namespace os {

// Runs a program with exactly these arguments (no shell) and a fixed environment; true when it
// exits with status 0. Its standard output is discarded, its errors reach ours.
bool runProgram(const std::string& program, const std::vector<std::string>& arguments);
bool runSystemctl(const std::vector<std::string>& arguments);
bool runsAsRoot();

struct SystemdSetup {
    // Present only while systemd is the running service manager.
    std::string runtimeDirectory = "/run/systemd/system";
    std::string unitDirectory = "/etc/systemd/system";
    // Where packages put their units; one there under the service's name belongs to a package.
    std::vector<std::string> packageUnitDirectories = {"/lib/systemd/system", "/usr/lib/systemd/system"};
    std::function<bool(const std::vector<std::string>& arguments)> systemctl = runSystemctl;
    std::function<bool()> mayManage = runsAsRoot;
};

class SystemdManager final : public ServiceManager {
public:
    explicit SystemdManager(SystemdSetup setup = {});

    ManagerHandle openManager() override;
    void closeManager(ManagerHandle manager) override;
    ServiceHandle openService(ManagerHandle manager, const std::string& serviceName) override;
    ServiceHandle createService(ManagerHandle manager, const std::string& serviceName,
                                const std::string& displayName, const std::string& programPath,
                                const std::string& argument, const std::string& dependency) override;
    void closeService(ServiceHandle service) override;
    void stopService(ServiceHandle service) override;
    void startService(ServiceHandle service) override;
    bool deleteService(ServiceHandle service) override;
    void setDescription(ServiceHandle service, const std::string& description) override;
    std::string packagedService(const std::string& serviceName) override;
    std::string failureReason() override;

    bool runDispatcher(DispatchEntry& entry) override;
    StatusHandle registerControlHandler(const std::string& serviceName, ControlHandlerFunction handler) override;
    bool reportStatus(StatusHandle statusHandle, const ServiceStatus& status) override;

private:
    std::string unitPath(const std::string& unitName) const;
    std::string packagedUnit(const std::string& unitName) const;
    bool writeUnit(const std::string& unitName, const std::string& text) const;
    void deliverStopControls(int signalDescriptor);

    SystemdSetup setup;
    std::string lastFailure;
    // Set by the dispatcher before the service thread starts.
    std::string notifySocket;
    std::atomic<ControlHandlerFunction> controlHandler{nullptr};
    // Set once the service has reported that it takes the stop control.
    std::atomic<Event*> acceptingControls{nullptr};
};

}  // namespace os
