#pragma once
// Stands in for the event log and the registry while it lives: keeps every event filed and
// notes every call in order. Registry calls go on to the real registry (the test's private
// one) unless a call is set to fail.

#include <cstdint>
#include <string>
#include <vector>

#include "os/eventlog.h"
#include "os/registry.h"

struct FiledEvent {
    os::EventSource source;
    std::uint16_t type;
    std::uint32_t identifier;
    std::vector<std::string> strings;
};

class PlatformRecorder {
public:
    PlatformRecorder();
    ~PlatformRecorder();
    PlatformRecorder(const PlatformRecorder&) = delete;
    PlatformRecorder& operator=(const PlatformRecorder&) = delete;

    // "register <name>", "report", "detail <text>", "deregister", "open <path> <access in hex>", "query <name>",
    // "create <path>", "set <name>", "close".
    std::vector<std::string> calls;
    std::vector<FiledEvent> events;

    bool refuseRegistration = false;
    bool refuseReports = false;
    // The registry call (as noted in calls) that the recorder answers itself with this
    // status instead of the registry; an open answered with success yields answeredKey.
    std::string failingCall;
    std::uint32_t failureStatus = os::registryAccessDenied;
    static constexpr os::RegistryKey answeredKey = 0x4B6579;

    // Notes the call and tells whether it is the one to fail.
    bool shouldFail(const std::string& call);
};
