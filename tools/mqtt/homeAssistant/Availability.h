#pragma once
// Whether each xPL application of the site is there, as its heartbeats and readings tell: online
// from its heartbeat or any reading, offline from its goodbye or when twice its interval passes
// without a sign of life. Until a heartbeat gives its interval, an application has the one an
// earlier run kept on the broker, else the default.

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
    // xPL's heartbeat interval when an application has given none.
    static constexpr std::uint32_t defaultIntervalMinutes = 5;

    // At most limit applications are followed at once; the rest go unannounced until room is made.
    Availability(const SiteTopics& topics, std::size_t limit);

    // A heartbeat with its interval in minutes: online, when the application was not, and the
    // interval for the broker to keep, when it is new to it.
    std::vector<Publication> heard(std::string_view source, std::uint32_t intervalMinutes, Clock::time_point now);
    // Another sign of life, a reading or the online that an earlier run left on the broker: online,
    // when the application was not, until twice its interval passes.
    std::optional<Publication> alive(std::string_view source, Clock::time_point now);
    // The interval that an earlier run kept on the broker for the application: its own until a
    // heartbeat of this run gives one.
    void keptInterval(std::string_view source, std::uint32_t intervalMinutes, Clock::time_point now);
    // Its goodbye: offline, when the application is followed; anyone can send a goodbye.
    std::optional<Publication> ended(std::string_view source);
    // offline for every application whose time has passed.
    std::vector<Publication> expire(Clock::time_point now);

private:
    struct Followed {
        Clock::time_point expiry;
        std::uint32_t intervalMinutes;
        // The interval that the broker keeps for it, 0 when none.
        std::uint32_t keptMinutes = 0;
        bool intervalHeard = false;
    };

    std::optional<Publication> follow(std::string_view source, Followed followed);
    void setExpiry(Followed& followed, Clock::time_point now);
    std::uint32_t takeKeptInterval(std::string_view source);
    Publication said(std::string_view source, const char* state) const;

    const SiteTopics& topics;
    const std::size_t limit;
    // The applications online, and when each goes offline.
    std::map<std::string, Followed, std::less<>> online;
    // The intervals kept on the broker for applications not followed (yet): their online may
    // come later.
    std::map<std::string, std::uint32_t, std::less<>> keptIntervals;
    Clock::time_point earliestExpiry = Clock::time_point::max();
};
