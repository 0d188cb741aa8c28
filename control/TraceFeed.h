#pragma once
// Hands the hub's trace lines to every reader of the control channel that asked for them. The
// relay thread only puts a copy of each line in each reader's queue; a reader that falls behind
// loses lines, counted, and never holds the relay up.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "host/Logger.h"

namespace control {

class TraceFeed final : public TraceReader {
public:
    // The lines a reader may have waiting; more are lost until it takes some.
    static constexpr std::size_t queueLimit = 4096;

    struct Batch {
        std::vector<std::string> lines;
        std::uint64_t lost = 0;  // lines lost before these
    };

    class Subscription;

    explicit TraceFeed(Logger& logger);
    ~TraceFeed() override;
    TraceFeed(const TraceFeed&) = delete;
    TraceFeed& operator=(const TraceFeed&) = delete;

    void readTrace(std::string_view line) override;

    // The queue of one reader. While any subscription lives, the feed reads the Logger's trace.
    class Subscription {
    public:
        Subscription(TraceFeed& feed);
        ~Subscription();
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

        // What came since the last call, waiting at most timeoutMilliseconds for anything.
        Batch take(std::uint32_t timeoutMilliseconds);

    private:
        friend class TraceFeed;
        TraceFeed& feed;
        std::deque<std::string> lines;
        std::uint64_t lost = 0;
        std::condition_variable arrived;
    };

private:
    Logger& logger;
    std::mutex guard;
    std::list<Subscription*> subscriptions;
};

}  // namespace control
