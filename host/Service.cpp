#include "host/Service.h"

#include <cctype>
#include <cstdio>
#include <string_view>

#include "host/format.h"
#include "os/stopRequest.h"

namespace {

// The entry functions given to the service manager carry no object pointer, so they reach the
// Service through this one.
Service* serviceObject = nullptr;

// The exit code of an install or a removal that failed; -1 stays for a service manager out of reach.
constexpr int failedExit = 1;

void print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

bool sameWord(std::string_view typed, std::string_view command) {
    if (typed.size() != command.size()) return false;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        // tolower is undefined for negative values other than EOF, and a plain char above 127 may
        // be negative, hence the casts.
        if (std::tolower(static_cast<unsigned char>(typed[i])) != std::tolower(static_cast<unsigned char>(command[i])))
            return false;
    }
    return true;
}

}  // namespace

Service::Service(const char* name, const char* text, RunFunction function, void* argument,
                 os::ServiceManager& serviceManager)
    : runEvent(true),
      stopEvent(false),
      serviceName(name),
      description(text),
      runFunction(function),
      runArgument(argument),
      manager(serviceManager) {
    // Set before the dispatcher can run, since serviceMainEntry does nothing while this is null.
    serviceObject = this;
    dispatchTable = {serviceName, serviceMainEntry};
}

Service::~Service() {
    // Clears the pointer only if it still names this object, so that a Service constructed later
    // is not forgotten.
    if (serviceObject == this) serviceObject = nullptr;
}

int Service::run() {
    // Blocks until the function returns. It gets runEvent already set and stopEvent clear.
    runFunction(&runEvent, &stopEvent, runArgument);
    return 0;
}

// Ctrl-C or SIGTERM stops a console's run as a service stop ends the service's, in the program's
// own time, so that what it keeps at stop is kept (the hub's table, in a state folder); then the
// program ends as that request would have ended it.
int Service::runInConsole() {
    os::setOnStopRequest(stopEvent);
    const int result = run();
    os::endAsRequested();
    return result;
}

int Service::dispatch(int argumentCount, const char* const arguments[]) {
    if (argumentCount == 1) return runInConsole();
    if (argumentCount == 2) {
        const std::string_view word = arguments[1];
        if (sameWord(word, "/Install")) return install();
        if (sameWord(word, "/Uninstall")) return uninstall();
        if (sameWord(word, "/Run")) {
            // The dispatcher fails at once when no service manager started this process.
            if (!manager.runDispatcher(dispatchTable)) runInConsole();
            return 0;
        }
    }
    const char* program = argumentCount > 0 && arguments[0] ? arguments[0] : "";
    print(formatText("\n\nUsage:\n\nTo Install this as a service use %s /install\nTo Uninstall use %s "
                     "/uninstall\n\nUse no command line arguments to run %s as a console application\n",
                     program, program, program));
    return -1;
}

int Service::install() {
    const os::ManagerHandle managerHandle = manager.openManager();
    // Without a manager handle there is nothing to close, so this exit returns -1 directly; the
    // later ones close the handle first.
    if (!managerHandle) {
        print("\nUnable to access the Service Control Manager" + managerReason() + "\n");
        return -1;
    }
    // A service of the same name from a package is the package manager's: replacing it here would
    // leave the package's own scripts stopping and starting another program.
    if (const std::string packaged = packagedReason(); !packaged.empty()) {
        print(formatText("\nFailed to install service %s%s\n", serviceName.c_str(), packaged.c_str()));
        manager.closeManager(managerHandle);
        return failedExit;
    }
    // A path cut short or missing would register a command line that starts nothing; the
    // installation in place, if any, is better kept.
    const std::string program = manager.programToInstall();
    if (program.empty()) {
        print(formatText("\nFailed to install service %s: the full path of this program cannot be read\n",
                         serviceName.c_str()));
        manager.closeManager(managerHandle);
        return failedExit;
    }
    // An earlier installation under the same name goes first; it reports itself when it goes.
    removeService(managerHandle);
    const os::ServiceHandle service =
        manager.createService(managerHandle, serviceName, serviceName, program, "/Run", dependency);
    if (!service) {
        print(formatText("\nFailed to install service %s%s\n", serviceName.c_str(), managerReason().c_str()));
        manager.closeManager(managerHandle);
        return failedExit;
    }
    // The description is set before the start, while the service handle is still open.
    manager.setDescription(service, description);
    manager.startService(service);
    manager.closeService(service);
    manager.closeManager(managerHandle);
    print(formatText("\nService %s installed\n", serviceName.c_str()));
    return 0;
}

int Service::uninstall() {
    const os::ManagerHandle managerHandle = manager.openManager();
    if (!managerHandle) {
        print(formatText("\n\nFailed to uninstall service %s%s\n", serviceName.c_str(), managerReason().c_str()));
        return -1;
    }
    int result = 0;
    // A nonzero result covers both a service that could not be opened and one that could not be
    // deleted.
    if (removeService(managerHandle) != 0) {
        // Where a package provides the service, that says more than "not installed".
        const std::string packaged = packagedReason();
        const std::string reason = packaged.empty() ? managerReason() : packaged;
        print(formatText("\n\nFailed to uninstall service %s%s\n", serviceName.c_str(), reason.c_str()));
        result = failedExit;
    }
    manager.closeManager(managerHandle);
    return result;
}

int Service::removeService(os::ManagerHandle managerHandle) {
    const os::ServiceHandle service = manager.openService(managerHandle, serviceName);
    if (!service) return -1;
    // The service is stopped before it is deleted, and deletion is tried whatever the stop
    // brought. The handle is closed on both outcomes.
    manager.stopService(service);
    const bool deleted = manager.deleteService(service);
    manager.closeService(service);
    if (!deleted) return -1;
    print(formatText("\n\nService %s uninstalled\n", serviceName.c_str()));
    return 0;
}

std::string Service::packagedReason() {
    const std::string packaged = manager.packagedService(serviceName);
    // The reason begins with its own colon and space, so callers append it directly to their
    // message, and an empty one leaves no trailing punctuation.
    return packaged.empty() ? std::string() : ": " + packaged + " of an installed package provides it";
}

std::string Service::managerReason() {
    const std::string reason = manager.failureReason();
    return reason.empty() ? std::string() : ": " + reason;
}

bool Service::report() { return manager.reportStatus(statusHandle, serviceStatus); }

void Service::serviceMain() {
    // Stop is the only control accepted. The start-pending state is just the initial value: the
    // first report sent already says running.
    serviceStatus = {os::serviceWin32, os::serviceStartPending, os::serviceAcceptStop, 0, 0, 0, 0};
    statusHandle = manager.registerControlHandler(serviceName, controlHandlerEntry);
    // Reports are made through this handle, so without it the function is not run at all.
    if (!statusHandle) return;
    serviceStatus.currentState = os::serviceRunning;
    serviceStatus.checkPoint = 0;
    serviceStatus.waitHint = 0;
    if (!report()) return;
    // Returns only when the run function does, so stopped is reported after its work has ended.
    run();
    serviceStatus.win32ExitCode = 0;
    serviceStatus.currentState = os::serviceStopped;
    serviceStatus.checkPoint = 0;
    serviceStatus.waitHint = 0;
    report();
}

void Service::handleControl(std::uint32_t controlCode) {
    // Other control codes are ignored and leave the status as it was.
    if (controlCode != os::serviceControlStop) return;
    serviceStatus.win32ExitCode = 0;
    serviceStatus.currentState = os::serviceStopPending;
    serviceStatus.checkPoint = 0;
    serviceStatus.waitHint = 0;
    // The report comes first: once the stop event is set the service thread may report stopped.
    report();
    stopEvent.set();
}

bool isServiceCommand(std::string_view argument) {
    return sameWord(argument, "/Install") || sameWord(argument, "/Uninstall") || sameWord(argument, "/Run");
}

Service* createServiceObject(const char* serviceName, const char* description, RunFunction runFunction,
                             void* runArgument, os::ServiceManager& manager) {
    // Gives null when a Service already exists or there is no function to run, so callers must
    // check the result. A new one can be made after destroyServiceObject.
    if (serviceObject || !runFunction) return nullptr;
    return new Service(serviceName, description, runFunction, runArgument, manager);
}

Service* getServiceObject() { return serviceObject; }

void destroyServiceObject() {
    delete serviceObject;
    serviceObject = nullptr;
}

void serviceMainEntry(std::uint32_t, char**) {
    if (serviceObject) serviceObject->serviceMain();
}

void controlHandlerEntry(std::uint32_t controlCode) {
    if (serviceObject) serviceObject->handleControl(controlCode);
}
