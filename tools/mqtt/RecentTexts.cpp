/*
 * Holds each remembered copy twice, under its text for the lookup and in one list by time for
 * expiry, which both public calls run first.
 */
#include "tools/mqtt/RecentTexts.h"

void RecentTexts::remember(std::string text, Clock::time_point now) {
    forgetExpired(now);
    expiries[text].push_back(now + keep);
    order.emplace_back(now + keep, std::move(text));
}

bool RecentTexts::takeIfRemembered(std::string_view text, Clock::time_point now) {
    forgetExpired(now);
    const auto found = expiries.find(text);
    if (found == expiries.end()) return false;
    // The copy used up is the one that would expire first; the order list forgets it then.
    found->second.pop_front();
    if (found->second.empty()) expiries.erase(found);
    return true;
}

void RecentTexts::forgetExpired(Clock::time_point now) {
    while (!order.empty() && order.front().first <= now) {
        const auto found = expiries.find(order.front().second);
        // A used copy leaves its order entry behind: after copies expiring at 5 s and 7 s and one
        // take, the entry for 5 s finds 7 s in front and must leave it.
        if (found != expiries.end() && !found->second.empty() && found->second.front() <= now) {
            found->second.pop_front();
            if (found->second.empty()) expiries.erase(found);
        }
        order.pop_front();
    }
}
