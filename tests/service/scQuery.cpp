// Prints a service's state and configuration as "name=value" lines, for tests under Wine, whose sc
// prints neither. Usage: scQuery <service name>. Exit code 0 when the service is installed, 1 when
// it is not (or the manager cannot be reached), 2 without a service name.

#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

// Looks up one service with query rights only and prints what the service control manager holds
// about it. main opens the handles, prints the name and the installed flag in either case, then
// passes the service handle to three printers for status, configuration and description. A query
// that fails just leaves out its lines and does not change the exit code. Texts from the manager
// may be null, which printf must not receive for %s, so they are printed as empty instead.
const char* orEmpty(const char* text) { return text ? text : ""; }

void printStatus(SC_HANDLE service) {
    SERVICE_STATUS status;
    if (!QueryServiceStatus(service, &status)) return;
    std::printf("state=%lu\nstatusType=0x%lx\ncontrolsAccepted=%lu\nwin32ExitCode=%lu\nserviceExitCode=%lu\n"
                "checkPoint=%lu\nwaitHint=%lu\n",
                status.dwCurrentState, status.dwServiceType, status.dwControlsAccepted, status.dwWin32ExitCode,
                status.dwServiceSpecificExitCode, status.dwCheckPoint, status.dwWaitHint);
}

void printConfig(SC_HANDLE service) {
    DWORD needed = 0;
    // Called without a buffer, this fails on purpose and stores the required size in needed.
    QueryServiceConfigA(service, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    // needed stays 0 when the first call failed for another reason. The structure's strings lie in
    // the same buffer, which must therefore live until they are printed.
    if (!needed || !QueryServiceConfigA(service, config, needed, &needed)) return;
    std::printf("serviceType=0x%lx\nstartType=%lu\nerrorControl=%lu\nbinaryPath=%s\nloadOrderGroup=%s\n"
                "account=%s\ndisplayName=%s\n",
                config->dwServiceType, config->dwStartType, config->dwErrorControl,
                orEmpty(config->lpBinaryPathName), orEmpty(config->lpLoadOrderGroup),
                orEmpty(config->lpServiceStartName), orEmpty(config->lpDisplayName));
}

void printDescription(SC_HANDLE service) {
    DWORD needed = 0;
    // Asks for the size first, as printConfig does.
    QueryServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    if (!needed || !QueryServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, buffer.data(), needed, &needed)) return;
    std::printf("description=%s\n", orEmpty(reinterpret_cast<SERVICE_DESCRIPTIONA*>(buffer.data())->lpDescription));
}

}  // namespace

int main(int argumentCount, char** arguments) {
    if (argumentCount != 2) {
        std::fprintf(stderr, "usage: scQuery <service name>\n");
        return 2;
    }
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceA(manager, arguments[1], SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG)
                                : nullptr;
    std::printf("name=%s\ninstalled=%d\n", arguments[1], service ? 1 : 0);
    if (service) {
        printStatus(service);
        printConfig(service);
        printDescription(service);
        CloseServiceHandle(service);
    }
    if (manager) CloseServiceHandle(manager);
    // The handle is closed by now; its value only serves as a flag for whether the service was
    // found.
    return service ? 0 : 1;
}
