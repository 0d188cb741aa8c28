/*
 * Runs the hub with a transport factory that yields nothing, so the relay fails at once and runHub
 * would go into its restart pause. The stop event must cut that pause short: both tests expect a
 * single request for a transport and a return within half of relayRestartMilliseconds. The request
 * counter is global, so each test sets it to zero first.
 */
#include "hub/runHub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "hub/Kelbrin.h"

namespace {

int transportsAsked = 0;
xpl::xplUDP* noTransport(bool) {
    ++transportsAsked;
    return nullptr;
}

TEST(RunHub, StopDuringThePauseAfterAFailedRelayEndsItAtOnce) {
    transportsAsked = 0;
    Kelbrin hub(noTransport);
    os::Event runEvent(true), stopEvent(false);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stopEvent.set();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runHub(&runEvent, &stopEvent, &hub), 0);
    // Joined before the event it refers to goes out of scope.
    stopper.join();
    EXPECT_EQ(transportsAsked, 1) << "the relay loop is not started again before the pause ends";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(relayRestartMilliseconds / 2));
}

TEST(RunHub, ReturnsWithoutPauseWhenTheStopIsAlreadySet) {
    transportsAsked = 0;
    Kelbrin hub(noTransport);
    os::Event runEvent(true), stopEvent(true);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runHub(&runEvent, &stopEvent, &hub), 0);
    EXPECT_EQ(transportsAsked, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(relayRestartMilliseconds / 2));
}

}  // namespace
