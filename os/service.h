#pragma once
// The service manager: installing, starting, stopping and removing a service, and serving as one
// (the dispatcher, the control handler, status reports). Windows: the service control manager.
// POSIX: systemd, with a unit file per service and sd_notify for the status reports.

#include <cstdint>
#include <string>

#include "os/process.h"

namespace os {

// A status report, field by field as the Windows service control manager keeps it.
struct ServiceStatus {
    std::uint32_t serviceType = 0;
    std::uint32_t currentState = 0;
    std::uint32_t controlsAccepted = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;
};

inline constexpr std::uint32_t serviceOwnProcess = 0x10;
inline constexpr std::uint32_t serviceWin32 = 0x30;  // own-process and share-process bits together

inline constexpr std::uint32_t serviceStopped = 1;
inline constexpr std::uint32_t serviceStartPending = 2;
inline constexpr std::uint32_t serviceStopPending = 3;
inline constexpr std::uint32_t serviceRunning = 4;

inline constexpr std::uint32_t serviceAcceptStop = 1;
inline constexpr std::uint32_t serviceControlStop = 1;

// Handles the manager gives out; a zero handle means the call failed.
struct ManagerHandle {
    std::uintptr_t native = 0;
    explicit operator bool() const { return native != 0; }
};
struct ServiceHandle {
    std::uintptr_t native = 0;
    explicit operator bool() const { return native != 0; }
};
struct StatusHandle {
    std::uintptr_t native = 0;
    explicit operator bool() const { return native != 0; }
};

// The portable forms of a service main function and of a control handler; the platform layer
// adapts them to the calling convention the manager requires.
using ServiceMainFunction = void (*)(std::uint32_t argumentCount, char** arguments);
using ControlHandlerFunction = void (*)(std::uint32_t controlCode);

// The one service that this process offers to the dispatcher.
struct DispatchEntry {
    std::string serviceName;
    ServiceMainFunction serviceMain = nullptr;
};

class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    // The local manager with full access; a zero handle when it is not accessible.
    virtual ManagerHandle openManager() = 0;
    virtual void closeManager(ManagerHandle manager) = 0;

    // An installed service with full access; a zero handle when there is none by that name.
    virtual ServiceHandle openService(ManagerHandle manager, const std::string& serviceName) = 0;
    // Installs an automatically started own-process service whose command line runs the
    // program with the one argument, started after the service named dependency (none when empty),
    // which the manager starts first. Zero when the manager refuses.
    virtual ServiceHandle createService(ManagerHandle manager, const std::string& serviceName,
                                        const std::string& displayName, const std::string& programPath,
                                        const std::string& argument, const std::string& dependency) = 0;
    virtual void closeService(ServiceHandle service) = 0;
    // Neither waits for the service: stop sends the stop control, start asks for a start.
    virtual void stopService(ServiceHandle service) = 0;
    virtual void startService(ServiceHandle service) = 0;
    virtual bool deleteService(ServiceHandle service) = 0;
    // Where the platform offers no description, the service stays without one.
    virtual void setDescription(ServiceHandle service, const std::string& description) = 0;
    // The program an installed service runs: this one, or empty when its path cannot be read whole.
    virtual std::string programToInstall() { return os::programPath(); }
    // Where an installed package of the system provides a service of this name (a file of that
    // package), which install and uninstall leave to the package manager; empty where none does.
    virtual std::string packagedService(const std::string&) { return {}; }
    // Why the last of the calls above that failed did, in a few words for the user ("permission
    // denied ...", "not installed", "already installed"); empty where the platform gives no reason.
    virtual std::string failureReason() { return {}; }

    // Hands the calling thread to the manager, which runs the entry's main function on a thread
    // of its own and the control handler on this one. Returns true once the service has stopped;
    // false at once when the process was not started by the manager.
    virtual bool runDispatcher(DispatchEntry& entry) = 0;
    // Called from the service main function; a zero handle on failure.
    virtual StatusHandle registerControlHandler(const std::string& serviceName,
                                                ControlHandlerFunction handler) = 0;
    virtual bool reportStatus(StatusHandle statusHandle, const ServiceStatus& status) = 0;
};

// The platform's own service manager.
ServiceManager& systemServiceManager();

// Tells the service manager a line about how the service fares, where it shows one: systemd's
// STATUS= while the process runs under it. False where nobody shows it.
bool describeServiceState(const std::string& text);

}  // namespace os
