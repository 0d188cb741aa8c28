/*
 * Keeps a map of the applications that are online, each with the time it goes offline, and gives a
 * publication only when that state changes. Signs of life come in through heard and alive, which
 * renew a known application or hand a new one to follow; ended and expire take entries out.
 * earliestExpiry is never later than the expiry of an entry in the map, so expire can return at
 * once while nothing is due.
 */
#include "tools/mqtt/Availability.h"

#include <algorithm>

#include "xpl/fieldRules.h"

namespace {

Availability::Clock::time_point twiceLater(Availability::Clock::time_point now, std::uint32_t intervalMinutes) {
    return now + 2 * std::chrono::minutes(intervalMinutes);
}

}  // namespace

Availability::Availability(const SiteTopics& siteTopics, std::size_t most) : topics(siteTopics), limit(most) {}

std::optional<Publication> Availability::heard(std::string_view source, std::uint32_t intervalMinutes,
                                               Clock::time_point now) {
    // An interval of 0 would take the application offline as soon as it came online; one past
    // what the hub keeps would overflow the clock.
    const auto minutes = std::clamp<std::uint32_t>(intervalMinutes, 1, xpl::maxHeartbeatInterval);
    if (const auto known = online.find(source); known != online.end()) {
        known->second.intervalMinutes = minutes;
        known->second.expiry = twiceLater(now, minutes);
        // A shorter interval can bring the expiry forward, and the bound must follow it down: from
        // 10 minutes to 5, twice the interval falls from 20 minutes to 10.
        earliestExpiry = std::min(earliestExpiry, known->second.expiry);
        return std::nullopt;
    }
    return follow(source, {twiceLater(now, minutes), minutes});
}

std::optional<Publication> Availability::alive(std::string_view source, Clock::time_point now) {
    if (const auto known = online.find(source); known != online.end()) {
        // The expiry only moves later here, so earliestExpiry stays valid without an update.
        known->second.expiry = std::max(known->second.expiry, twiceLater(now, known->second.intervalMinutes));
        return std::nullopt;
    }
    return follow(source, {twiceLater(now, defaultIntervalMinutes), defaultIntervalMinutes});
}

std::optional<Publication> Availability::follow(std::string_view source, Followed followed) {
    if (online.size() >= limit) return std::nullopt;
    earliestExpiry = std::min(earliestExpiry, followed.expiry);
    online.emplace(source, followed);
    return said(source, "online");
}

std::optional<Publication> Availability::ended(std::string_view source) {
    const auto known = online.find(source);
    if (known == online.end()) return std::nullopt;
    online.erase(known);
    return said(source, "offline");
}

std::vector<Publication> Availability::expire(Clock::time_point now) {
    std::vector<Publication> gone;
    if (now < earliestExpiry) return gone;
    // Rebuilt from the entries that stay; with none left it remains at the maximum.
    earliestExpiry = Clock::time_point::max();
    for (auto entry = online.begin(); entry != online.end();) {
        if (entry->second.expiry <= now) {
            // Built before the erase, which destroys the key it reads.
            gone.push_back(said(entry->first, "offline"));
            entry = online.erase(entry);
        } else {
            earliestExpiry = std::min(earliestExpiry, entry->second.expiry);
            ++entry;
        }
    }
    return gone;
}

Publication Availability::said(std::string_view source, const char* state) const {
    return {topics.availability(source), state, true};
}
