#include "hub/runHub.h"

#include <optional>

#include "control/ControlServer.h"
#include "host/Logger.h"
#include "hub/Kelbrin.h"

int runHub(os::Event* runEvent, os::Event* stopEvent, void* hub) {
    auto* kelbrin = static_cast<Kelbrin*>(hub);
    // The control channel serves for as long as the hub runs.
    std::optional<control::ControlServer> controlServer;
    if (Logger* logger = getLogger()) controlServer.emplace(kelbrin->getView(), *logger);
    for (;;) {
        kelbrin->relay(*runEvent, *stopEvent);
        if (stopEvent->wait(relayRestartMilliseconds)) return 0;
    }
}
