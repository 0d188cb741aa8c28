/*
 * Runs a loop that alternates between keeping the client announced and waiting for one message,
 * until a stop request, the count, the deadline or a lost transport ends it. Each pass warns about
 * changes that presence reports, then receives until presence's next wake-up or the deadline,
 * whichever is earlier. A received message is filtered, shown and counted by take, then released.
 * Warnings go to standard error and messages to standard output, so the two can be redirected
 * apart.
 */
#include "tools/watch/Watcher.h"

#include <algorithm>
#include <cstdio>

#include "tools/watch/display.h"
#include "tools/watch/pattern.h"

namespace {

void warn(const std::string& text) {
    std::fprintf(stderr, "kelbrin-watch: %s\n", text.c_str());
    // The Windows runtime buffers standard error when it is no console.
    std::fflush(stderr);
}

}  // namespace

// The transport, the options and the stop event are kept by reference, so the caller keeps all
// three alive until run has returned.
Watcher::Watcher(xpl::xplUDP& transportToUse, const WatchOptions& chosen, std::string ownSource, const os::Event& stopRequest)
    : transport(transportToUse),
      options(chosen),
      stop(stopRequest),
      presence(transportToUse, std::move(ownSource), chosen.intervalMinutes, Clock::now()) {}

int Watcher::run() {
    const Clock::time_point started = Clock::now();
    // Without a time-out the deadline is the latest time the clock can hold, so the minimum taken
    // below is then the presence wake-up.
    const auto deadline = options.timeoutSeconds ? started + std::chrono::seconds(*options.timeoutSeconds)
                                                 : Clock::time_point::max();
    int result = ended;
    while (!stop.isSet() && !countReached()) {
        const Clock::time_point now = Clock::now();
        // The count is tested before this, in the loop condition, so a run that reaches its count
        // just as the time runs out still ends with 0.
        if (now >= deadline) {
            result = timedOut;
            break;
        }
        announce(now);
        if (!transport.isConnected()) {
            warn(transport.getFault());
            result = noNetwork;
            break;
        }
        receiveUntil(std::min(presence.nextWakeUp(), deadline));
    }
    presence.sayGoodbye();
    return result;
}

// A heartbeat that the network refuses is no sign of a missing hub: the error is what to fix.
void Watcher::announce(Clock::time_point now) {
    if (presence.hubMissedNow(now)) warn("its heartbeat has not come back: no hub is running on this computer?");
    if (presence.hubLostNow(now)) {
        warn("its heartbeat has not come back: the hub stopped or forgot it; announcing it every few seconds");
    }
    presence.keepAnnounced(now);
    // A send that failed on an unconnected transport is left to run, which prints that fault and
    // ends.
    if (presence.sendFailedNow() && transport.isConnected()) warn(transport.getFault() + "; set BroadcastAddress");
}

// Messages are taken until the wake-up time; a datagram that is no message ends the wait early,
// and the loop around simply waits again.
void Watcher::receiveUntil(Clock::time_point wakeUp) {
    xpl::xplMsg* message = transport.receive(stop.waitable(), xpl::millisecondsUntil(wakeUp));
    if (!message) return;
    take(*message);
    message->release();
}

void Watcher::take(xpl::xplMsg& message) {
    // Looked at before the filters, so a heartbeat that they hide still tells that the hub is
    // back.
    if (presence.isOwnHeartbeat(message) && presence.hubFoundAgainNow()) warn("its heartbeat came back: the hub serves it again");
    if (!passes(message)) return;
    show(message);
    // Messages that the filters hide do not count towards --count.
    ++shown;
}

bool Watcher::passes(const xpl::xplMsg& message) const {
    const std::string schema = std::string(message.getSchemaClass()) + "." + std::string(message.getSchemaType());
    // The type is compared exactly, which works because the command line lowers it; the patterns
    // ignore letter case themselves.
    return (options.type.empty() || message.getMsgType() == options.type) &&
           (options.sourcePattern.empty() || matchesPattern(options.sourcePattern, message.getSource())) &&
           (options.schemaPattern.empty() || matchesPattern(options.schemaPattern, schema));
}

void Watcher::show(xpl::xplMsg& message) const {
    // The sender's address comes from the transport, not the message, so it is read before the
    // next receive.
    const Arrival arrival{os::systemTime(), transport.getSenderAddress()};
    if (options.output == WatchOptions::Output::raw) {
        const char* text = nullptr;
        const std::int32_t length = message.getText(&text);
        std::fwrite(text, 1, static_cast<std::size_t>(length), stdout);
    } else {
        const std::string shownText =
            options.output == WatchOptions::Output::json ? jsonLine(message, arrival) : readableBlock(message, arrival);
        std::fputs(shownText.c_str(), stdout);
    }
    // Flushed after each message, so a program reading through a pipe gets it at once.
    std::fflush(stdout);
}
