#include "os/service.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "os/win32/servingAsService.h"

namespace os {

namespace {

std::atomic<bool> serving{false};

SC_HANDLE toHandle(std::uintptr_t native) { return reinterpret_cast<SC_HANDLE>(native); }
std::uintptr_t toNative(SC_HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); }

// The manager calls back with its own calling convention; these forward to the portable functions.
ServiceMainFunction dispatchedMain = nullptr;
ControlHandlerFunction registeredHandler = nullptr;

void WINAPI serviceMainTrampoline(DWORD argumentCount, LPSTR* arguments) {
    win32::setServingAsService(true);
    dispatchedMain(argumentCount, arguments);
    win32::setServingAsService(false);
}

void WINAPI controlHandlerTrampoline(DWORD controlCode) { registeredHandler(controlCode); }

// Older systems lack ChangeServiceConfig2A, so it is looked up when it is needed.
using ChangeServiceConfig2Function = BOOL(WINAPI*)(SC_HANDLE, DWORD, LPVOID);

// The errors a user can act on, in words; the others by number.
std::string reasonFor(DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
        return "permission denied, run it from a command prompt with administrator rights";
    case ERROR_SERVICE_EXISTS:
        return "already installed";
    case ERROR_SERVICE_DOES_NOT_EXIST:
        return "not installed";
    case ERROR_SERVICE_MARKED_FOR_DELETE:
        return "marked for deletion, it goes once every program that has it open (such as Services) closes it";
    default:
        return "error " + std::to_string(error);
    }
}

// A path with blanks is quoted: unquoted, the manager would try each blank-cut prefix as a program.
std::string commandLine(const std::string& programPath, const std::string& argument) {
    const bool blanks = programPath.find_first_of(" \t") != std::string::npos;
    return (blanks ? '"' + programPath + '"' : programPath) + ' ' + argument;
}

class WindowsServiceManager final : public ServiceManager {
public:
    ManagerHandle openManager() override {
        return {noted(toNative(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)))};
    }

    void closeManager(ManagerHandle manager) override { CloseServiceHandle(toHandle(manager.native)); }

    ServiceHandle openService(ManagerHandle manager, const std::string& serviceName) override {
        return {noted(toNative(OpenServiceA(toHandle(manager.native), serviceName.c_str(), SERVICE_ALL_ACCESS)))};
    }

    ServiceHandle createService(ManagerHandle manager, const std::string& serviceName, const std::string& displayName,
                                const std::string& programPath, const std::string& argument,
                                const std::string& dependency) override {
        const std::string command = commandLine(programPath, argument);
        // A list of names, each ended by a NUL, and the list by another.
        const std::string dependencies = dependency.empty() ? std::string() : dependency + '\0';
        return {noted(toNative(CreateServiceA(toHandle(manager.native), serviceName.c_str(), displayName.c_str(),
                                              SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                              SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                                              dependencies.empty() ? nullptr : dependencies.c_str(), nullptr,
                                              nullptr)))};
    }

    void closeService(ServiceHandle service) override { CloseServiceHandle(toHandle(service.native)); }

    void stopService(ServiceHandle service) override {
        SERVICE_STATUS status;
        ControlService(toHandle(service.native), SERVICE_CONTROL_STOP, &status);
    }

    void startService(ServiceHandle service) override { StartServiceA(toHandle(service.native), 0, nullptr); }

    bool deleteService(ServiceHandle service) override {
        return noted(DeleteService(toHandle(service.native)) != FALSE);
    }

    std::string failureReason() override { return lastFailure; }

    void setDescription(ServiceHandle service, const std::string& description) override {
        HMODULE library = LoadLibraryA("ADVAPI32.DLL");
        if (!library) return;
        // Through void (*)(): the one function type that converts to any other without complaint.
        const auto changeConfig = reinterpret_cast<ChangeServiceConfig2Function>(
            reinterpret_cast<void (*)()>(GetProcAddress(library, "ChangeServiceConfig2A")));
        if (changeConfig) {
            std::string text = description;
            SERVICE_DESCRIPTIONA serviceDescription{text.data()};
            changeConfig(toHandle(service.native), SERVICE_CONFIG_DESCRIPTION, &serviceDescription);
        }
        FreeLibrary(library);
    }

    bool runDispatcher(DispatchEntry& entry) override {
        dispatchedMain = entry.serviceMain;
        SERVICE_TABLE_ENTRYA table[] = {{entry.serviceName.data(), serviceMainTrampoline}, {nullptr, nullptr}};
        return StartServiceCtrlDispatcherA(table) != FALSE;
    }

    StatusHandle registerControlHandler(const std::string& serviceName, ControlHandlerFunction handler) override {
        registeredHandler = handler;
        return {reinterpret_cast<std::uintptr_t>(RegisterServiceCtrlHandlerA(serviceName.c_str(),
                                                                               controlHandlerTrampoline))};
    }

    bool reportStatus(StatusHandle statusHandle, const ServiceStatus& status) override {
        SERVICE_STATUS record{status.serviceType,      status.currentState,
                              status.controlsAccepted, status.win32ExitCode,
                              status.serviceSpecificExitCode, status.checkPoint,
                              status.waitHint};
        return SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(statusHandle.native), &record) != FALSE;
    }

private:
    // Keeps the reason of a call that failed (a zero handle, false), read at once from the thread's last error.
    template <typename Result>
    Result noted(Result result) {
        if (!result) lastFailure = reasonFor(GetLastError());
        return result;
    }

    std::string lastFailure;
};

}  // namespace

ServiceManager& systemServiceManager() {
    static WindowsServiceManager manager;
    return manager;
}

// The service control manager shows no text of the service's own.
bool describeServiceState(const std::string&) { return false; }

namespace win32 {

bool servingAsService() { return serving.load(); }

void setServingAsService(bool value) { serving.store(value); }

}  // namespace win32

}  // namespace os
