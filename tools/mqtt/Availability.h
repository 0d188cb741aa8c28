#pragma once
// Whether each xPL application of the site is there, as its heartbeats tell: online from its
// heartbeat, offline from its goodbye or when twice its interval passes without one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/mqtt/Publication.h"
#include "tools/mqtt/topic.h"

class Availability {
public:
    using Clock = std::chrono::steady_clock;

    // At most limit applications are followed at once; the rest go unannounced until room is made.
    Availability(const SiteTopics& topics, std::size_t limit);

    // A heartbeat with its interval in minutes: online, when the application was not.
    std::optional<Publication> heard(std::string_view source, std::uint32_t intervalMinutes, Clock::time_point now);
    // Its goodbye: offline, when the application is followed; anyone can send a goodbye.
    std::optional<Publication> ended(std::string_view source);
    // offline for every application whose time has passed.
    std::vector<Publication> expire(Clock::time_point now);

private:
    Publication said(std::string_view source, const char* state) const;

    const SiteTopics& topics;
    const std::size_t limit;
    // The applications online, and when each goes offline.
    std::map<std::string, Clock::time_point, std::less<>> online;
    Clock::time_point earliestExpiry = Clock::time_point::max();
};
