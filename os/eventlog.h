#pragma once
// The event log: the Windows event log, or syslog on POSIX.

#include <cstdint>

namespace os {

// A registered event source: the handle of RegisterEventSourceA on Windows; on POSIX a
// non-null token for the syslog identity. noEventSource when registration failed.
using EventSource = std::uintptr_t;
inline constexpr EventSource noEventSource = 0;

EventSource registerEventSource(const char* sourceName);
// Files one event with its insertion strings; true when the event log took it.
bool reportEvent(EventSource source, std::uint16_t type, std::uint32_t identifier, std::uint16_t count,
                 const char** strings);
// Files a line beside an event where the log keeps plain lines (syslog), such as the system's
// reason for what the event says: the event's own text stays as every xPL hub files it. The
// Windows event log keeps only events, so there it files nothing and yields false.
bool reportDetail(EventSource source, std::uint16_t type, const char* text);
void deregisterEventSource(EventSource source);

// Tests stand in for the event log (to see what is filed); nullptr restores the system's own.
struct EventLogCalls {
    decltype(&registerEventSource) registerSource;
    decltype(&reportEvent) report;
    decltype(&reportDetail) detail;
    decltype(&deregisterEventSource) deregisterSource;
};
void replaceEventLog(const EventLogCalls* calls);

namespace native {
EventSource registerEventSource(const char* sourceName);
bool reportEvent(EventSource source, std::uint16_t type, std::uint32_t identifier, std::uint16_t count,
                 const char** strings);
bool reportDetail(EventSource source, std::uint16_t type, const char* text);
void deregisterEventSource(EventSource source);
}  // namespace native

}  // namespace os
