// Serving as a systemd service: the main thread turns SIGTERM (and SIGINT) into the stop control,
// the service thread runs the service, and status reports become sd_notify datagrams.

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "os/posix/serviceSystemd.h"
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

// The notification protocol: one datagram to the socket that NOTIFY_SOCKET names, in the abstract
// namespace when the name starts with "@".
bool notify(const std::string& socketName, std::string_view message) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketName.empty() || socketName.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, socketName.data(), socketName.size());
    if (socketName[0] == '@') address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketName.size());
    const int descriptor = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return false;
    const ssize_t sent = sendto(descriptor, message.data(), message.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), length);
    close(descriptor);
    return sent == static_cast<ssize_t>(message.size());
}

}  // namespace

bool describeServiceState(const std::string& text) {
    const char* socketName = std::getenv("NOTIFY_SOCKET");
    return socketName && *socketName && notify(socketName, "STATUS=" + text);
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
    if (status.currentState == serviceStopPending) return notify(notifySocket, "STOPPING=1");
    if (status.currentState != serviceRunning) return true;
    if (!notify(notifySocket, "READY=1")) return false;
    if (status.controlsAccepted & serviceAcceptStop) {
        if (Event* accepting = acceptingControls.load()) accepting->set();
    }
    return true;
}

}  // namespace os
