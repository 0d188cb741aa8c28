#include "hub/runHub.h"

#include "hub/Kelbrin.h"

int runHub(os::Event* runEvent, os::Event* stopEvent, void* hub) {
    auto* kelbrin = static_cast<Kelbrin*>(hub);
    for (;;) {
        kelbrin->relay(*runEvent, *stopEvent);
        if (stopEvent->wait(relayRestartMilliseconds)) return 0;
    }
}
