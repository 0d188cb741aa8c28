#include <gtest/gtest.h>

#include "tools/mqtt/homeAssistant/Availability.h"

namespace {

using namespace std::chrono_literals;

const SiteTopics topics("xpl", "home");
const Availability::Clock::time_point start{};

TEST(Availability, OnlineOnTheFirstHeartbeatOfflineOnGoodbye) {
    Availability availability(topics, 10);
    const auto online = availability.heard("acme-meter.hall", 5, start);
    ASSERT_EQ(online.size(), 2u);
    EXPECT_EQ(online[0].topic, "xpl/home/availability/acme-meter.hall");
    EXPECT_EQ(online[0].payload, "online");
    EXPECT_TRUE(online[0].retained);
    // Its interval, kept beside it for the bridge's next run.
    EXPECT_EQ(online[1].topic, "xpl/home/availability/acme-meter.hall/interval");
    EXPECT_EQ(online[1].payload, "5");
    EXPECT_TRUE(online[1].retained);
    // Said once, not at every heartbeat.
    EXPECT_TRUE(availability.heard("acme-meter.hall", 5, start + 5min).empty());
    const auto offline = availability.ended("acme-meter.hall");
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->topic, "xpl/home/availability/acme-meter.hall");
    EXPECT_EQ(offline->payload, "offline");
    // A goodbye of an application not followed, or said twice, publishes nothing.
    EXPECT_FALSE(availability.ended("acme-meter.hall"));
    EXPECT_FALSE(availability.ended("acme-ghost.never"));
    EXPECT_TRUE(availability.expire(start + 1h).empty());
    // Back again.
    EXPECT_FALSE(availability.heard("acme-meter.hall", 5, start + 1h).empty());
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
        const auto online = availability.heard(source, minutes, start);
        ASSERT_EQ(online.size(), 2u) << minutes;
        EXPECT_EQ(online[1].payload, "65535") << minutes;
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
    EXPECT_FALSE(availability.heard("acme-a.one", 5, start).empty());
    EXPECT_FALSE(availability.heard("acme-b.two", 5, start).empty());
    EXPECT_TRUE(availability.heard("acme-c.three", 5, start).empty());
    availability.ended("acme-a.one");
    EXPECT_FALSE(availability.heard("acme-c.three", 5, start).empty());
}

// A heartbeat gives a new interval to the broker, and the same one again nothing.
TEST(Availability, TheBrokerKeepsEachApplicationsIntervalWhenItIsNewOrChanges) {
    Availability availability(topics, 10);
    availability.heard("acme-a.one", 1, start);
    const auto changed = availability.heard("acme-a.one", 30, start + 1min);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].topic, "xpl/home/availability/acme-a.one/interval");
    EXPECT_EQ(changed[0].payload, "30");
    EXPECT_TRUE(availability.heard("acme-a.one", 30, start + 2min).empty());
    // An interval that the broker keeps already is not published again.
    availability.keptInterval("acme-b.two", 7, start);
    const auto online = availability.heard("acme-b.two", 7, start);
    ASSERT_EQ(online.size(), 1u);
    EXPECT_EQ(online[0].payload, "online");
}

// What an earlier run kept, in either order: the online and the interval beside it.
TEST(Availability, AnApplicationKeptOnlineGoesOfflineInTwiceTheIntervalKeptBesideIt) {
    for (const bool intervalFirst : {false, true}) {
        Availability availability(topics, 10);
        if (intervalFirst) availability.keptInterval("acme-a.one", 1, start);
        availability.alive("acme-a.one", start);
        if (!intervalFirst) availability.keptInterval("acme-a.one", 1, start);
        availability.alive("acme-b.long", start);
        availability.keptInterval("acme-b.long", 30, start);
        EXPECT_TRUE(availability.expire(start + 2min - 1s).empty()) << intervalFirst;
        const auto gone = availability.expire(start + 2min);
        ASSERT_EQ(gone.size(), 1u) << intervalFirst;
        EXPECT_EQ(gone[0].topic, "xpl/home/availability/acme-a.one");
        // The long one past the default's ten minutes, until twice its own 30.
        EXPECT_TRUE(availability.expire(start + 1h - 1s).empty()) << intervalFirst;
        EXPECT_EQ(availability.expire(start + 1h).size(), 1u) << intervalFirst;
    }
}

TEST(Availability, AHeartbeatOfThisRunOutranksTheKeptIntervalAndTheSameOneAgainPutsNothingOff) {
    Availability availability(topics, 10);
    availability.alive("acme-a.one", start);
    availability.heard("acme-a.one", 1, start);
    // An older interval that the broker hands on late.
    availability.keptInterval("acme-a.one", 60, start + 10s);
    EXPECT_EQ(availability.expire(start + 2min).size(), 1u);

    availability.alive("acme-b.two", start);
    availability.keptInterval("acme-b.two", 1, start);
    // The broker gives its retained topics again at a new subscription.
    availability.keptInterval("acme-b.two", 1, start + 1min);
    EXPECT_EQ(availability.expire(start + 2min).size(), 1u);
    // A heartbeat republishes the interval the broker still holds wrongly.
    availability.alive("acme-c.three", start);
    availability.keptInterval("acme-c.three", 9, start);
    EXPECT_EQ(availability.heard("acme-c.three", 2, start).size(), 1u);
}

}  // namespace
