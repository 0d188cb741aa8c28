/*
 * Decides when a heartbeat goes out and judges the hub by whether it comes back. The caller drives
 * it with the current time: keepAnnounced sends, isOwnHeartbeat looks at received messages,
 * hubLostNow and hubMissedNow check the deadlines, and nextWakeUp says when to call again. The
 * flags these steps share let each change be told once.
 */
#include "xpl/xplPresence.h"

#include <algorithm>

namespace xpl {

xplPresence::xplPresence(xplUDP& transportToUse, std::string ownSource, std::uint32_t minutes, Clock::time_point now)
    : transport(transportToUse), source(std::move(ownSource)), intervalMinutes(minutes), nextHeartbeat(now) {}

void xplPresence::keepAnnounced(Clock::time_point now) {
    if (now < nextHeartbeat) return;
    const bool sent =
        transport.sendHeartbeat(source, static_cast<std::int32_t>(intervalMinutes), KELBRIN_VERSION, false, false);
    if (sent && !firstSent) firstSent = now;
    if (sent && hubAnswered) awaitingEcho = now;
    // Only the first failure of a run is told; a heartbeat that goes out clears failing and so
    // arms the next report.
    if (!sent && !failing) failureToTell = true;
    failing = !sent;
    nextHeartbeat = now + (hubAnswered ? std::chrono::minutes(intervalMinutes) : hubSearchPause);
}

bool xplPresence::isOwnHeartbeat(const xplMsg& message) {
    const bool own = message.getSource() == source && message.getSchemaClass() == "hbeat" &&
                     message.getSchemaType() == "app" &&
                     message.getValue("port", 0) == std::to_string(transport.getListenPort());
    if (!own) return false;
    // From the first echo on, the next heartbeat is due after the announced interval.
    if (!hubAnswered) nextHeartbeat = Clock::now() + std::chrono::minutes(intervalMinutes);
    foundAgain = foundAgain || lost;
    hubAnswered = true;
    lost = false;
    awaitingEcho.reset();
    return true;
}

bool xplPresence::hubLostNow(Clock::time_point now) {
    if (!awaitingEcho || now < *awaitingEcho + hubSearchPause) return false;
    awaitingEcho.reset();
    hubAnswered = false;
    lost = true;
    // Due at once, so the next keepAnnounced starts the search without waiting out the interval.
    nextHeartbeat = now;
    return true;
}

bool xplPresence::hubMissedNow(Clock::time_point now) {
    if (hubAnswered || lost || missReported || !firstSent || now < *firstSent + hubSearchPause) return false;
    missReported = true;
    return true;
}

xplPresence::Clock::time_point xplPresence::nextWakeUp() const {
    if (awaitingEcho) return std::min(nextHeartbeat, *awaitingEcho + hubSearchPause);
    // These conditions must match hubMissedNow: a deadline it no longer acts on would stay in the
    // past and keep the caller's wait at zero.
    if (hubAnswered || lost || missReported || !firstSent) return nextHeartbeat;
    return std::min(nextHeartbeat, *firstSent + hubSearchPause);
}

void xplPresence::sayGoodbye() {
    transport.sendHeartbeat(source, static_cast<std::int32_t>(intervalMinutes), KELBRIN_VERSION, false, true);
}

std::uint32_t millisecondsUntil(xplPresence::Clock::time_point wakeUp) {
    // Rounded up: 0.4 ms cut to 0 would wake the caller before the time.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(wakeUp - xplPresence::Clock::now()).count();
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(left, 0, 24 * 3600 * 1000));
}

}  // namespace xpl
