#include "os/eventlog.h"

namespace os {

namespace {
// Just the pointer is kept: the table must outlive its use, with all four members set, since they
// are called unchecked.
const EventLogCalls* replacement = nullptr;
}  // namespace

EventSource registerEventSource(const char* sourceName) {
    return replacement ? replacement->registerSource(sourceName) : native::registerEventSource(sourceName);
}

bool reportEvent(EventSource source, std::uint16_t type, std::uint32_t identifier, std::uint16_t count,
                 const char** strings) {
    return replacement ? replacement->report(source, type, identifier, count, strings)
                       : native::reportEvent(source, type, identifier, count, strings);
}

bool reportDetail(EventSource source, std::uint16_t type, const char* text) {
    return replacement ? replacement->detail(source, type, text) : native::reportDetail(source, type, text);
}

void deregisterEventSource(EventSource source) {
    if (replacement) {
        replacement->deregisterSource(source);
    } else {
        native::deregisterEventSource(source);
    }
}

void replaceEventLog(const EventLogCalls* calls) { replacement = calls; }

}  // namespace os
