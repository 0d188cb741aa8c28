/*
 * Pushes 0, 1, 2 and so on into queues of several limits, then checks the drop count and drains
 * what is left, oldest first.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tools/mqtt/BoundedQueue.h"

namespace {

TEST(BoundedQueue, TheOldestEntriesGiveWayAndAreCounted) {
    const struct {
        std::size_t limit;
        int pushed;
        std::vector<int> kept;
        std::uint64_t dropped;
    } cases[] = {
        {3, 0, {}, 0},
        {3, 2, {0, 1}, 0},
        {3, 3, {0, 1, 2}, 0},
        {3, 7, {4, 5, 6}, 4},
        {1, 5, {4}, 4},
    };
    for (const auto& test : cases) {
        BoundedQueue<int> queue(test.limit);
        // Seven pushes at limit 3 push out 0, 1, 2 and 3, which leaves 4, 5, 6 and a count of 4.
        for (int entry = 0; entry < test.pushed; ++entry) queue.push(entry);
        EXPECT_EQ(queue.takeDropped(), test.dropped);
        EXPECT_EQ(queue.takeDropped(), 0u) << "counted once";
        std::vector<int> kept;
        while (!queue.empty()) {
            kept.push_back(queue.front());
            queue.pop();
        }
        EXPECT_EQ(kept, test.kept) << test.limit << " " << test.pushed;
    }
}

}  // namespace
