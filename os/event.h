#pragma once
// Manual-reset event: stays signalled from set() until reset().

#include <atomic>
#include <mutex>

#include "os/wait.h"

namespace os {

class Event {
public:
    explicit Event(bool initiallySet);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // False when the platform could not create the event.
    bool valid() const { return handle.valid(); }
    void set();
    void reset();
    // True when the event is signalled within the time-out.
    bool wait(std::uint32_t timeoutMilliseconds) const;
    // The state as of the last set or reset, read from memory without a system call.
    bool isSet() const { return signalled.load(std::memory_order_acquire); }
    Waitable waitable() const { return handle; }

private:
    Waitable handle;
    std::atomic<bool> signalled;
    // Set and reset each change two states, memory's and the kernel's: one at a time, so that a
    // set racing a reset cannot leave the kernel signalled while memory says it is not.
    std::mutex changing;
};

}  // namespace os
