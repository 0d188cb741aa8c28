#include "os/event.h"

#include <windows.h>

namespace os {

namespace {
HANDLE toHandle(Waitable waitable) { return reinterpret_cast<HANDLE>(waitable.native); }
}  // namespace

Event::Event(bool initiallySet) : signalled(initiallySet) {
    HANDLE created = CreateEventA(nullptr, TRUE, initiallySet ? TRUE : FALSE, nullptr);
    if (created) handle.native = reinterpret_cast<std::intptr_t>(created);
}

Event::~Event() {
    if (valid()) CloseHandle(toHandle(handle));
}

// The memory state changes first on set and last on reset, so that it is never set while the
// kernel's is not.
void Event::set() {
    const std::lock_guard lock(changing);
    signalled.store(true, std::memory_order_release);
    SetEvent(toHandle(handle));
}

void Event::reset() {
    const std::lock_guard lock(changing);
    ResetEvent(toHandle(handle));
    signalled.store(false, std::memory_order_release);
}

bool Event::wait(std::uint32_t timeoutMilliseconds) const {
    return WaitForSingleObject(toHandle(handle), timeoutMilliseconds) == WAIT_OBJECT_0;
}

}  // namespace os
