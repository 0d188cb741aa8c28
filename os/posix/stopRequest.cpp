#include "os/stopRequest.h"

#include <signal.h>

#include "os/posix/signalEnd.h"

namespace os {

namespace {

Event* stopEvent = nullptr;
volatile sig_atomic_t requestedBy = 0;

// Setting the event is an atomic store and one write: both may be done in a signal handler.
void requestStop(int number) {
    requestedBy = number;
    stopEvent->set();
}

}  // namespace

bool setOnStopRequest(Event& stop) {
    stopEvent = &stop;
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    // The handler serves once: a second request finds the default action and ends the program.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigaction(number, &action, nullptr) != 0) return false;
    }
    return true;
}

void endAsRequested() {
    if (requestedBy != 0) posix::endBySignal(requestedBy);
}

}  // namespace os
