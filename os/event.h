#pragma once
// Manual-reset event: stays signalled from set() until reset().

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
    Waitable waitable() const { return handle; }

private:
    Waitable handle;
};

}  // namespace os
