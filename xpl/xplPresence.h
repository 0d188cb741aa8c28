#pragma once
// How an xPL client keeps itself known to the hub of its computer: hbeat.app at once and again
// every few seconds until the hub echoes one (so that a hub started later learns it at once),
// then at the announced interval; hbeat.end when it ends. A heartbeat at the interval whose echo
// does not come back tells of a hub that stopped or forgot the client: it searches every few
// seconds again until it hears itself.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "xpl/xplUDP.h"

namespace xpl {

class xplPresence {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds hubSearchPause{3};

    xplPresence(xplUDP& transport, std::string source, std::uint32_t intervalMinutes, Clock::time_point now);

    // Sends a heartbeat when one is due.
    void keepAnnounced(Clock::time_point now);
    // Whether the message is this client's own heartbeat; its echo tells that the hub is there.
    bool isOwnHeartbeat(const xplMsg& message);
    // True once: when the search pause after the first heartbeat that went out has passed without
    // an echo. While none went out, no hub could have answered.
    bool hubMissedNow(Clock::time_point now);
    // True once each time a hub that had answered lets the search pause after a heartbeat pass
    // without its echo; the heartbeats then come every few seconds again.
    bool hubLostNow(Clock::time_point now);
    // True once each time the echo comes back after hubLostNow.
    bool hubFoundAgainNow() { return std::exchange(foundAgain, false); }
    // True once each time the heartbeats start to fail: the transport's fault tells why.
    bool sendFailedNow() { return std::exchange(failureToTell, false); }
    // When keepAnnounced or hubMissedNow next has something to do.
    Clock::time_point nextWakeUp() const;
    void sayGoodbye();
    const std::string& getSource() const { return source; }
    // Whether the hub echoed the last heartbeat that looked for it.
    bool hubAnswers() const { return hubAnswered; }

private:
    xplUDP& transport;
    const std::string source;
    const std::uint32_t intervalMinutes;
    std::optional<Clock::time_point> firstSent;
    Clock::time_point nextHeartbeat;
    // The last heartbeat that went out while the hub answered, until its echo comes.
    std::optional<Clock::time_point> awaitingEcho;
    bool hubAnswered = false;
    bool missReported = false;
    bool lost = false;
    bool foundAgain = false;
    bool failing = false;
    bool failureToTell = false;
};

// The milliseconds from now until wakeUp, for a wait: none when it has passed, at most a day.
std::uint32_t millisecondsUntil(xplPresence::Clock::time_point wakeUp);

}  // namespace xpl
