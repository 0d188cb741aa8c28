#pragma once
// Runs one function in the console or as a service, and installs and removes that service.

#include <cstdint>
#include <string>
#include <string_view>

#include "os/event.h"
#include "os/service.h"

// The function a Service runs, in every mode: until the stop event is set, or for ever in the console.
using RunFunction = int (*)(os::Event* runEvent, os::Event* stopEvent, void* runArgument);

class Service {
public:
    Service(const char* serviceName, const char* description, RunFunction runFunction, void* runArgument,
            os::ServiceManager& manager);
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // The command line decides: console, "/Install", "/Uninstall", "/Run" or the usage text.
    virtual int dispatch(int argumentCount, const char* const arguments[]);
    virtual ~Service();
    virtual int install();
    virtual int uninstall();
    // The service that install makes starts after this one (the hub's), which the manager starts first.
    void startAfter(const std::string& firstService) { dependency = firstService; }

    void serviceMain();
    void handleControl(std::uint32_t controlCode);
    int removeService(os::ManagerHandle manager);
    int run();
    int runInConsole();

private:
    bool report();
    // Why a service of this name is not this program's to install or remove; empty when it is.
    std::string packagedReason();
    // ": " and why the service manager's last call failed, for the failure's line; empty when it
    // gives no reason.
    std::string managerReason();

    os::ServiceStatus serviceStatus;
    os::StatusHandle statusHandle;
    os::DispatchEntry dispatchTable;
    os::Event runEvent;
    os::Event stopEvent;
    std::string serviceName;
    std::string description;
    std::string dependency;
    RunFunction runFunction;
    void* runArgument;
    os::ServiceManager& manager;
};

// Whether the argument is one of the words that dispatch takes: /Install, /Uninstall or /Run, in any case.
bool isServiceCommand(std::string_view argument);

// The one Service of the process. Null, with nothing created, when one exists already or the run
// function is null.
Service* createServiceObject(const char* serviceName, const char* description, RunFunction runFunction,
                             void* runArgument, os::ServiceManager& manager = os::systemServiceManager());
Service* getServiceObject();
void destroyServiceObject();

// Where the service manager enters: they reach the Service through its single-instance slot.
void serviceMainEntry(std::uint32_t argumentCount, char** arguments);
void controlHandlerEntry(std::uint32_t controlCode);
