#include "os/eventlog.h"

#include <syslog.h>

#include <string>

namespace os::native {

namespace {

// The token of a registered source; syslog keeps a pointer to the identity it is given.
struct SyslogSource {
    std::string identity;
};

int priorityOf(std::uint16_t type) {
    switch (type) {
        case 1: return LOG_ERR;       // error
        case 2: return LOG_WARNING;   // warning
        case 16: return LOG_NOTICE;   // audit failure: a refused access, not a fault of the program
        default: return LOG_INFO;     // information, audit success
    }
}

std::string joined(std::uint16_t count, const char** strings) {
    std::string text;
    for (std::uint16_t index = 0; index < count; ++index) {
        if (index > 0) text += ' ';
        if (strings[index]) text += strings[index];
    }
    return text;
}

}  // namespace

EventSource registerEventSource(const char* sourceName) {
    if (!sourceName) return noEventSource;
    auto* source = new SyslogSource{sourceName};
    openlog(source->identity.c_str(), LOG_NDELAY, LOG_DAEMON);
    return reinterpret_cast<EventSource>(source);
}

bool reportEvent(EventSource source, std::uint16_t type, std::uint32_t, std::uint16_t count, const char** strings) {
    return reportDetail(source, type, joined(count, strings).c_str());
}

// An event and a line beside it are alike to syslog.
bool reportDetail(EventSource source, std::uint16_t type, const char* text) {
    if (source == noEventSource) return false;
    const auto* syslogSource = reinterpret_cast<const SyslogSource*>(source);
    // Several sources share syslog's one identity: name this event's source again.
    openlog(syslogSource->identity.c_str(), LOG_NDELAY, LOG_DAEMON);
    syslog(LOG_DAEMON | priorityOf(type), "%s", text);
    return true;
}

void deregisterEventSource(EventSource source) {
    if (source == noEventSource) return;
    closelog();
    delete reinterpret_cast<SyslogSource*>(source);
}

}  // namespace os::native
