#include "os/event.h"

#include <windows.h>

namespace os {

namespace {
HANDLE toHandle(Waitable waitable) { return reinterpret_cast<HANDLE>(waitable.native); }
}  // namespace

Event::Event(bool initiallySet) {
    HANDLE created = CreateEventA(nullptr, TRUE, initiallySet ? TRUE : FALSE, nullptr);
    if (created) handle.native = reinterpret_cast<std::intptr_t>(created);
}

Event::~Event() {
    if (valid()) CloseHandle(toHandle(handle));
}

void Event::set() { SetEvent(toHandle(handle)); }

void Event::reset() { ResetEvent(toHandle(handle)); }

bool Event::wait(std::uint32_t timeoutMilliseconds) const {
    return WaitForSingleObject(toHandle(handle), timeoutMilliseconds) == WAIT_OBJECT_0;
}

}  // namespace os
