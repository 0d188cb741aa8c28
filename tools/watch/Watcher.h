#pragma once
// kelbrin-watch's run: an xPL client that announces itself and shows what it receives.

#include <chrono>
#include <cstdint>
#include <string>

#include "os/event.h"
#include "tools/watch/options.h"
#include "xpl/xplPresence.h"
#include "xpl/xplUDP.h"

class Watcher {
public:
    enum ExitCode { ended = 0, timedOut = 1, noNetwork = 1 };

    Watcher(xpl::xplUDP& transport, const WatchOptions& options, std::string source, const os::Event& stop);
    // Until a stop request, the count, the time-out or a transport that cannot open its sockets
    // again; says goodbye with hbeat.end. The exit code.
    int run();

private:
    using Clock = std::chrono::steady_clock;

    void announce(Clock::time_point now);
    void receiveUntil(Clock::time_point wakeUp);
    void take(xpl::xplMsg& message);
    bool passes(const xpl::xplMsg& message) const;
    void show(xpl::xplMsg& message) const;
    bool countReached() const { return options.count && shown >= *options.count; }

    xpl::xplUDP& transport;
    const WatchOptions& options;
    const os::Event& stop;
    xpl::xplPresence presence;
    std::uint32_t shown = 0;
};
