// When a client announces itself: at once, every few seconds until the hub echoes it, then at the
// announced interval counted from the echo.
#include <gtest/gtest.h>

#include <vector>

#include "xpl/xplPresence.h"

namespace {

using namespace std::chrono_literals;
using Clock = xpl::xplPresence::Clock;

// A transport that opens no socket and keeps the heartbeats it is asked to send.
class HeartbeatRecorder : public xpl::xplUDP {
public:
    HeartbeatRecorder() : xplUDP(true) {}
    bool sendHeartbeat(const std::string&, std::int32_t, const std::string&, bool, bool end) override {
        sent.push_back(end ? "end" : "app");
        return !refusing;
    }
    std::vector<std::string> sent;
    bool refusing = false;  // as a network without a route to the broadcast address
};

xpl::xplMsg* echoOf(const std::string& source, std::uint16_t port) {
    return xpl::xplMsg::parse(("xpl-stat\n{\nhop=1\nsource=" + source + "\ntarget=*\n}\nhbeat.app\n{\ninterval=5\nport=" +
                               std::to_string(port) + "\n}\n")
                                  .c_str());
}

TEST(Presence, HeartbeatsComeEveryFewSecondsUntilTheEchoThenAtTheInterval) {
    HeartbeatRecorder transport;
    const Clock::time_point start = Clock::now();
    xpl::xplPresence presence(transport, "acme-probe.test", 5, start);
    presence.keepAnnounced(start);
    presence.keepAnnounced(start + 1s);
    EXPECT_EQ(transport.sent.size(), 1u);
    presence.keepAnnounced(start + 3s);
    EXPECT_EQ(transport.sent.size(), 2u) << "again while no hub answered";

    xpl::xplMsg* other = echoOf("acme-other.test", transport.getListenPort());
    EXPECT_FALSE(presence.isOwnHeartbeat(*other));
    other->release();
    xpl::xplMsg* echo = echoOf("acme-probe.test", transport.getListenPort());
    EXPECT_TRUE(presence.isOwnHeartbeat(*echo));
    echo->release();
    // The echo came within the search pause: no further heartbeat until the interval has passed.
    presence.keepAnnounced(start + 6s);
    presence.keepAnnounced(Clock::now() + 4min);
    EXPECT_EQ(transport.sent.size(), 2u);
    presence.keepAnnounced(Clock::now() + 5min);
    EXPECT_EQ(transport.sent.size(), 3u);
    presence.sayGoodbye();
    EXPECT_EQ(transport.sent.back(), "end");
}

// A hub that stopped, or started again without the client, echoes nothing: told once after the
// search pause of the heartbeat it missed; the heartbeats come every few seconds until the echo is
// back, told once too, and then at the interval again.
TEST(Presence, AHubThatStopsEchoingIsToldOnceAndSearchedForUntilItEchoesAgain) {
    HeartbeatRecorder transport;
    const Clock::time_point start = Clock::now();
    xpl::xplPresence presence(transport, "acme-probe.test", 5, start);
    const auto echo = [&] {
        xpl::xplMsg* message = echoOf("acme-probe.test", transport.getListenPort());
        EXPECT_TRUE(presence.isOwnHeartbeat(*message));
        message->release();
    };
    presence.keepAnnounced(start);
    echo();
    const Clock::time_point due = Clock::now() + 5min;
    EXPECT_FALSE(presence.hubLostNow(due + 10s)) << "no heartbeat went out since the echo";
    presence.keepAnnounced(due);
    ASSERT_EQ(transport.sent.size(), 2u);
    EXPECT_EQ(presence.nextWakeUp(), due + 3s);
    echo();
    EXPECT_FALSE(presence.hubLostNow(due + 3s)) << "it came back";
    EXPECT_EQ(presence.nextWakeUp(), due + 5min);

    const Clock::time_point missed = due + 5min;
    presence.keepAnnounced(missed);
    EXPECT_FALSE(presence.hubLostNow(missed + 2s));
    EXPECT_TRUE(presence.hubLostNow(missed + 3s));
    EXPECT_FALSE(presence.hubLostNow(missed + 4s)) << "told once";
    EXPECT_FALSE(presence.hubMissedNow(missed + 4s)) << "not the first search's text";
    EXPECT_EQ(presence.nextWakeUp(), missed + 3s) << "searched for at once";
    presence.keepAnnounced(missed + 3s);
    presence.keepAnnounced(missed + 6s);
    EXPECT_EQ(transport.sent.size(), 5u) << "every few seconds";
    EXPECT_EQ(presence.nextWakeUp(), missed + 9s);
    EXPECT_FALSE(presence.hubFoundAgainNow());
    echo();
    EXPECT_TRUE(presence.hubFoundAgainNow());
    EXPECT_FALSE(presence.hubFoundAgainNow()) << "told once";
    // The interval counts from the echo, which the presence takes at the clock's own time.
    presence.keepAnnounced(Clock::now() + 4min);
    EXPECT_EQ(transport.sent.size(), 5u) << "back at the interval";
    presence.keepAnnounced(Clock::now() + 5min);
    EXPECT_EQ(transport.sent.size(), 6u);
}

TEST(Presence, AMissingHubIsToldOnceAfterTheSearchPause) {
    HeartbeatRecorder transport;
    const Clock::time_point start = Clock::now();
    xpl::xplPresence presence(transport, "acme-probe.test", 5, start);
    EXPECT_EQ(presence.nextWakeUp(), start);
    presence.keepAnnounced(start);
    EXPECT_FALSE(presence.hubMissedNow(start + 2s));
    EXPECT_TRUE(presence.hubMissedNow(start + 3s));
    EXPECT_FALSE(presence.hubMissedNow(start + 4s));
}

// A heartbeat that never went out cannot have been missed by a hub: the failure is told instead,
// once for each run of failures, and the hub is awaited from the first heartbeat that went out.
TEST(Presence, RefusedHeartbeatsAreToldOnceAndNoHubIsMissedBeforeOneWentOut) {
    HeartbeatRecorder transport;
    transport.refusing = true;
    const Clock::time_point start = Clock::now();
    xpl::xplPresence presence(transport, "acme-probe.test", 5, start);
    presence.keepAnnounced(start);
    EXPECT_TRUE(presence.sendFailedNow());
    EXPECT_FALSE(presence.sendFailedNow());
    presence.keepAnnounced(start + 3s);
    EXPECT_EQ(transport.sent.size(), 2u);
    EXPECT_FALSE(presence.sendFailedNow()) << "told once while they keep failing";
    EXPECT_FALSE(presence.hubMissedNow(start + 5s));
    EXPECT_EQ(presence.nextWakeUp(), start + 6s) << "nothing to wake for but the next heartbeat";

    transport.refusing = false;
    presence.keepAnnounced(start + 6s);
    EXPECT_FALSE(presence.sendFailedNow());
    EXPECT_EQ(presence.nextWakeUp(), start + 9s);
    EXPECT_FALSE(presence.hubMissedNow(start + 8s));
    EXPECT_TRUE(presence.hubMissedNow(start + 9s));

    transport.refusing = true;
    presence.keepAnnounced(start + 9s);
    EXPECT_TRUE(presence.sendFailedNow()) << "told again when they fail anew";
}

}  // namespace
