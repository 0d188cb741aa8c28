#pragma once
// The texts the bridge sent onto its network in the last few seconds: the hub sends each back to
// it, and that copy must not go to the broker again, or sites would pass it round without end.

#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>

class RecentTexts {
public:
    using Clock = std::chrono::steady_clock;

    explicit RecentTexts(Clock::duration keepFor) : keep(keepFor) {}

    void remember(std::string text, Clock::time_point now);
    // True when the text was remembered and has not expired; one remembered copy is used up, so a
    // text sent twice is recognised twice.
    bool takeIfRemembered(std::string_view text, Clock::time_point now);

private:
    void forgetExpired(Clock::time_point now);

    const Clock::duration keep;
    // Each text with the expiries of its copies, oldest first; and every copy in the order taken.
    std::map<std::string, std::deque<Clock::time_point>, std::less<>> expiries;
    std::deque<std::pair<Clock::time_point, std::string>> order;
};
