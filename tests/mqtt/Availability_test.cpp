#include <gtest/gtest.h>

#include "tools/mqtt/Availability.h"

namespace {

using namespace std::chrono_literals;

const SiteTopics topics("xpl", "home");
const Availability::Clock::time_point start{};

TEST(Availability, OnlineOnTheFirstHeartbeatOfflineOnGoodbye) {
    Availability availability(topics, 10);
    const auto online = availability.heard("acme-meter.hall", 5, start);
    ASSERT_TRUE(online);
    EXPECT_EQ(online->topic, "xpl/home/availability/acme-meter.hall");
    EXPECT_EQ(online->payload, "online");
    EXPECT_TRUE(online->retained);
    // Said once, not at every heartbeat.
    EXPECT_FALSE(availability.heard("acme-meter.hall", 5, start + 5min));
    const auto offline = availability.ended("acme-meter.hall");
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->topic, "xpl/home/availability/acme-meter.hall");
    EXPECT_EQ(offline->payload, "offline");
    // A goodbye of an application not followed, or said twice, publishes nothing.
    EXPECT_FALSE(availability.ended("acme-meter.hall"));
    EXPECT_FALSE(availability.ended("acme-ghost.never"));
    EXPECT_TRUE(availability.expire(start + 1h).empty());
    // Back again.
    EXPECT_TRUE(availability.heard("acme-meter.hall", 5, start + 1h));
}

TEST(Availability, OfflineWhenTwiceTheIntervalPassesWithoutAHeartbeat) {
    Availability availability(topics, 10);
    availability.heard("acme-a.one", 5, start);
    availability.heard("acme-b.two", 1, start);
    availability.heard("acme-c.zero", 0, start);
    EXPECT_TRUE(availability.expire(start + 119s).empty());
    // An interval of 0 counts as one minute.
    const auto gone = availability.expire(start + 2min);
    ASSERT_EQ(gone.size(), 2u);
    EXPECT_EQ(gone[0].topic, "xpl/home/availability/acme-b.two");
    EXPECT_EQ(gone[1].topic, "xpl/home/availability/acme-c.zero");
    EXPECT_EQ(gone[0].payload, "offline");
    // A heartbeat pushes the time on.
    availability.heard("acme-a.one", 5, start + 9min);
    EXPECT_TRUE(availability.expire(start + 10min).empty());
    ASSERT_EQ(availability.expire(start + 19min).size(), 1u);
    EXPECT_TRUE(availability.expire(start + 1h).empty());
}

TEST(Availability, AnIntervalPastTheLongestCountsAsTheLongest) {
    Availability availability(topics, 10);
    for (const std::uint32_t minutes : {65535u, 65536u, 2147483647u, 4294967295u}) {
        const std::string source = "acme-a.m" + std::to_string(minutes);
        ASSERT_TRUE(availability.heard(source, minutes, start)) << minutes;
    }
    // Offline together, after twice 65535 minutes: no overflow made one expire at once.
    EXPECT_TRUE(availability.expire(start + 2 * 65535min - 1s).empty());
    EXPECT_EQ(availability.expire(start + 2 * 65535min).size(), 4u);
}

TEST(Availability, AReadingIsASignOfLifeWithTheDefaultIntervalUntilAHeartbeatGivesOne) {
    Availability availability(topics, 10);
    const auto online = availability.alive("acme-a.one", start);
    ASSERT_TRUE(online);
    EXPECT_EQ(online->payload, "online");
    EXPECT_FALSE(availability.alive("acme-a.one", start + 4min));
    // Twice the default interval after the last reading.
    EXPECT_TRUE(availability.expire(start + 14min - 1s).empty());
    EXPECT_EQ(availability.expire(start + 14min).size(), 1u);

    // With its heartbeat's interval, a reading keeps it online for twice that.
    availability.heard("acme-b.two", 1, start);
    EXPECT_FALSE(availability.alive("acme-b.two", start + 1min));
    EXPECT_TRUE(availability.expire(start + 3min - 1s).empty());
    EXPECT_EQ(availability.expire(start + 3min).size(), 1u);
    // A reading pushes the time on by twice the heartbeat's interval, not the default's.
    availability.heard("acme-c.three", 60, start + 3min);
    availability.alive("acme-c.three", start + 4min);
    EXPECT_TRUE(availability.expire(start + 2h + 4min - 1s).empty());
    EXPECT_EQ(availability.expire(start + 2h + 4min).size(), 1u);
}

TEST(Availability, PastTheLimitAnApplicationIsNotFollowedUntilThereIsRoom) {
    Availability availability(topics, 2);
    EXPECT_TRUE(availability.heard("acme-a.one", 5, start));
    EXPECT_TRUE(availability.heard("acme-b.two", 5, start));
    EXPECT_FALSE(availability.heard("acme-c.three", 5, start));
    availability.ended("acme-a.one");
    EXPECT_TRUE(availability.heard("acme-c.three", 5, start));
}

}  // namespace
