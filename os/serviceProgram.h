#pragma once
// How the system knows a program that runs as a service of its own beside the hub's (the bridge).

#include <string>

namespace os {

struct ServiceProgram {
    // The event source its events are filed under.
    std::string eventSource;
    // Whether it writes the source's registration (the message file that renders its events).
    bool registersEventSource = false;
    // Whether it installs and removes its service itself (/Install, /Uninstall, /Run).
    bool installsItsService = false;
};

// Windows: the service's name for the source, registered, and the program installs its service, as
// the hub does. POSIX: syslog under the program's name, and its unit comes with its package.
ServiceProgram serviceProgram(const std::string& programName, const std::string& serviceName);

}  // namespace os
