// Serving as a systemd service: the main thread turns SIGTERM (and SIGINT) into the stop control,
// the service thread runs the service, and status reports become sd_notify datagrams.

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdlib>

#include "os/posix/serviceSystemd.h"
#include "os/posix/systemdNotify.h"
#include "os/wait.h"

namespace os {

namespace {

struct ServiceThread {
    DispatchEntry* entry;
    Event* ended;
};

void* runServiceThread(void* argument) {
    auto* thread = static_cast<ServiceThread*>(argument);
    char* arguments[] = {thread->entry->serviceName.data(), nullptr};
    thread->entry->serviceMain(1, arguments);
    thread->ended->set();
    return nullptr;
}

}  // namespace

bool describeServiceState(const std::string& text) {
    const char* socketName = std::getenv("NOTIFY_SOCKET");
    return socketName && *socketName && notifySystemd(socketName, "STATUS=" + text);
}

void SystemdManager::deliverStopControls(int signalDescriptor) {
    signalfd_siginfo received;
    while (read(signalDescriptor, &received, sizeof received) == static_cast<ssize_t>(sizeof received)) {
        if (const ControlHandlerFunction handler = controlHandler.load()) handler(serviceControlStop);
    }
}

bool SystemdManager::runDispatcher(DispatchEntry& entry) {
    const char* socketName = std::getenv("NOTIFY_SOCKET");
    if (!socketName || !*socketName) return false;
    notifySocket = socketName;

    // Blocked before the service thread exists, so that it inherits the mask and only the
    // signal descriptor below ever sees these signals.
    sigset_t stopSignals, previousMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previousMask);
    const int signals = signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);

    Event accepting(false), ended(false);
    acceptingControls = &accepting;
    ServiceThread serviceThread{&entry, &ended};
    pthread_t thread;
    const bool started = signals >= 0 && accepting.valid() && ended.valid() &&
                         pthread_create(&thread, nullptr, runServiceThread, &serviceThread) == 0;
    if (started) {
        // Until the service reports that it takes the stop control, a stop request stays pending.
        bool delivering = false;
        for (;;) {
            const Waitable waitables[] = {ended.waitable(),
                                          delivering ? Waitable{signals} : accepting.waitable()};
            const int woken = waitForAny(waitables, infiniteWait);
            if (woken != 1) break;
            if (delivering) deliverStopControls(signals);
            // Reading the event's state, set after the service wrote its status, orders those
            // writes before the control handler's.
            delivering = delivering || accepting.isSet();
        }
        pthread_join(thread, nullptr);
        // Stop requests that came after the service ended have nothing left to stop.
        signalfd_siginfo late;
        while (read(signals, &late, sizeof late) > 0) {}
    }
    acceptingControls = nullptr;
    controlHandler = nullptr;
    if (signals >= 0) close(signals);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    notifySocket.clear();
    return started;
}

StatusHandle SystemdManager::registerControlHandler(const std::string&, ControlHandlerFunction handler) {
    if (notifySocket.empty() || !handler) return {};
    controlHandler = handler;
    return {1};
}

// Running is READY=1, stop pending STOPPING=1; the stopped state is the process's exit.
bool SystemdManager::reportStatus(StatusHandle statusHandle, const ServiceStatus& status) {
    if (!statusHandle) return false;
    if (status.currentState == serviceStopPending) return notifySystemd(notifySocket, "STOPPING=1");
    if (status.currentState != serviceRunning) return true;
    if (!notifySystemd(notifySocket, "READY=1")) return false;
    if (status.controlsAccepted & serviceAcceptStop) {
        if (Event* accepting = acceptingControls.load()) accepting->set();
    }
    return true;
}

}  // namespace os
