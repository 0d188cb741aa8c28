/*
 * Decides when each application turns online or offline and returns the retained messages that say
 * so. An application counts as online exactly while it has an entry in the online map: follow()
 * adds one, ended() and expire() remove it, and each change yields one publication. An interval
 * read back from the broker waits in keptIntervals until its application is heard, then moves into
 * the entry. No timer runs here: callers pass the time in, and silence is noticed only when
 * expire() is called.
 */
#include "tools/mqtt/homeAssistant/Availability.h"

#include <algorithm>

#include "xpl/fieldRules.h"

namespace {

Availability::Clock::time_point twiceLater(Availability::Clock::time_point now, std::uint32_t intervalMinutes) {
    return now + 2 * std::chrono::minutes(intervalMinutes);
}

// An interval of 0 would take the application offline as soon as it came online; one past what
// the hub keeps would overflow the clock.
std::uint32_t usableInterval(std::uint32_t intervalMinutes) {
    return std::clamp<std::uint32_t>(intervalMinutes, 1, xpl::maxHeartbeatInterval);
}

}  // namespace

// Only a reference to the topics is held, so they must outlive this object.
Availability::Availability(const SiteTopics& siteTopics, std::size_t most) : topics(siteTopics), limit(most) {}

std::vector<Publication> Availability::heard(std::string_view source, std::uint32_t intervalMinutes,
                                             Clock::time_point now) {
    const std::uint32_t minutes = usableInterval(intervalMinutes);
    std::vector<Publication> news;
    auto known = online.find(source);
    if (known == online.end()) {
        // Past the limit follow() gives nothing, and then the interval is not published either.
        auto said = follow(source, {twiceLater(now, minutes), minutes, takeKeptInterval(source)});
        if (!said) return news;
        news.push_back(std::move(*said));
        known = online.find(source);
    }
    Followed& followed = known->second;
    followed.intervalMinutes = minutes;
    followed.intervalHeard = true;
    // A heartbeat sets the expiry outright and may bring it nearer: after a reading under the
    // default 5 minutes it is 10 minutes off, and a heartbeat of interval 1 makes it 2.
    setExpiry(followed, now);
    if (followed.keptMinutes != minutes) {
        followed.keptMinutes = minutes;
        news.push_back({topics.interval(source), std::to_string(minutes), true});
    }
    return news;
}

std::optional<Publication> Availability::alive(std::string_view source, Clock::time_point now) {
    if (const auto known = online.find(source); known != online.end()) {
        // The expiry can only move later here, so earliestExpiry stays a valid lower bound without
        // an update.
        known->second.expiry = std::max(known->second.expiry, twiceLater(now, known->second.intervalMinutes));
        return std::nullopt;
    }
    const std::uint32_t kept = takeKeptInterval(source);
    const std::uint32_t minutes = kept ? kept : defaultIntervalMinutes;
    return follow(source, {twiceLater(now, minutes), minutes, kept});
}

void Availability::keptInterval(std::string_view source, std::uint32_t intervalMinutes, Clock::time_point now) {
    const std::uint32_t minutes = usableInterval(intervalMinutes);
    const auto known = online.find(source);
    if (known == online.end()) {
        // When the map is full, a source already in it can still get a new interval.
        if (keptIntervals.size() < limit || keptIntervals.contains(source)) keptIntervals.insert_or_assign(std::string(source), minutes);
        return;
    }
    // The broker gives its retained topics again at every subscription: the same interval again
    // must not put the expiry off.
    Followed& followed = known->second;
    const bool unchanged = followed.keptMinutes == minutes;
    // Noted even when a heartbeat's interval prevails: if 5 was heard and the broker holds 10, the
    // next heartbeat of 5 differs from it and is published again.
    followed.keptMinutes = minutes;
    if (followed.intervalHeard || unchanged) return;
    followed.intervalMinutes = minutes;
    setExpiry(followed, now);
}

void Availability::setExpiry(Followed& followed, Clock::time_point now) {
    followed.expiry = twiceLater(now, followed.intervalMinutes);
    earliestExpiry = std::min(earliestExpiry, followed.expiry);
}

// The interval kept on the broker for an application not followed, 0 when there is none.
std::uint32_t Availability::takeKeptInterval(std::string_view source) {
    const auto kept = keptIntervals.find(source);
    if (kept == keptIntervals.end()) return 0;
    const std::uint32_t minutes = kept->second;
    keptIntervals.erase(kept);
    return minutes;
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
    // No entry expires before earliestExpiry, so most calls can end here; a bound left too early
    // by alive() costs one scan, which works it out anew.
    if (now < earliestExpiry) return gone;
    earliestExpiry = Clock::time_point::max();
    for (auto entry = online.begin(); entry != online.end();) {
        if (entry->second.expiry <= now) {
            // The message is built before the erase, since the source it reads is the entry's own
            // key.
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
