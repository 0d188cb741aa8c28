/*
 * Copies each trace line from the Logger into the queue of each living Subscription, from which
 * take() moves them out in batches. One mutex, the feed's guard, covers the subscriber list and
 * all queues and loss counts.
 */
#include "control/TraceFeed.h"

#include <chrono>

namespace control {

TraceFeed::TraceFeed(Logger& traced) : logger(traced) {}

TraceFeed::~TraceFeed() { logger.attachTraceReader(nullptr); }

void TraceFeed::readTrace(std::string_view line) {
    const std::lock_guard lock(guard);
    for (Subscription* subscription : subscriptions) {
        if (subscription->lines.size() < queueLimit) {
            subscription->lines.emplace_back(line);
            subscription->arrived.notify_one();
        } else {
            ++subscription->lost;
        }
    }
}

TraceFeed::Subscription::Subscription(TraceFeed& traceFeed) : feed(traceFeed) {
    const std::lock_guard lock(feed.guard);
    feed.subscriptions.push_back(this);
    // Attached only for the first subscriber and detached after the last, so isTracing() stays
    // false while nobody reads.
    if (feed.subscriptions.size() == 1) feed.logger.attachTraceReader(&feed);
}

TraceFeed::Subscription::~Subscription() {
    const std::lock_guard lock(feed.guard);
    feed.subscriptions.remove(this);
    if (feed.subscriptions.empty()) feed.logger.attachTraceReader(nullptr);
}

TraceFeed::Batch TraceFeed::Subscription::take(std::uint32_t timeoutMilliseconds) {
    std::unique_lock lock(feed.guard);
    // The predicate ignores spurious wake-ups; after a timeout with nothing queued the batch is
    // empty.
    arrived.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds), [this] { return !lines.empty(); });
    Batch batch{{std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end())}, lost};
    lines.clear();
    lost = 0;
    return batch;
}

}  // namespace control
