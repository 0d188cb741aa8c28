/*
 * Wraps the Windows event log: the handle from registerEventSource goes into each reportEvent and
 * is given back through deregisterEventSource.
 */
#include "os/eventlog.h"

#include <windows.h>

namespace os::native {

EventSource registerEventSource(const char* sourceName) {
    return reinterpret_cast<EventSource>(RegisterEventSourceA(nullptr, sourceName));
}

bool reportEvent(EventSource source, std::uint16_t type, std::uint32_t identifier, std::uint16_t count,
                 const char** strings) {
    return ReportEventA(reinterpret_cast<HANDLE>(source), type, 0, identifier, nullptr, count, 0, strings,
                        nullptr) != 0;
}

// Writes nothing and answers false, which tells the caller that no detail was recorded.
bool reportDetail(EventSource, std::uint16_t, const char*) { return false; }

void deregisterEventSource(EventSource source) { DeregisterEventSource(reinterpret_cast<HANDLE>(source)); }

}  // namespace os::native
