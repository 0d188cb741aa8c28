#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "os/clock.h"
#include "os/event.h"

namespace {

// Where two threads wait for each other; each spins a while before it gives up the processor, so
// that both go on at nearly the same moment.
class Rendezvous {
public:
    // A thread's n-th meeting (met counts them) ends once the other thread has come n times too.
    void meet(int& met) {
        const int bothCame = 2 * ++met;
        arrivals.fetch_add(1);
        for (int spins = 0; arrivals.load() < bothCame; ++spins) {
            if (spins > 200'000) std::this_thread::yield();
        }
    }

private:
    std::atomic<int> arrivals{0};
};

// The state read from memory agrees with the kernel's at every step.
TEST(Event, StaysSignalledUntilReset) {
    os::Event event(false);
    ASSERT_TRUE(event.valid());
    EXPECT_FALSE(event.wait(0));
    EXPECT_FALSE(event.isSet());
    event.set();
    event.set();
    EXPECT_TRUE(event.isSet());
    EXPECT_TRUE(event.wait(0));
    EXPECT_TRUE(event.wait(0));
    event.reset();
    EXPECT_FALSE(event.isSet());
    EXPECT_FALSE(event.wait(0));
    const os::Event initially(true);
    EXPECT_TRUE(initially.isSet());
    EXPECT_TRUE(initially.wait(0));
}

// A waker sets the event while its owner resets it, both let go together, round after round.
// Once both changes of a round are done, the state in memory must be the kernel's, or a wait on
// the event wakes at once while isSet() says that nothing happened.
TEST(Event, SetRacingResetLeavesMemoryAndKernelAgreed) {
    constexpr int rounds = 30'000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    os::Event event(false);
    ASSERT_TRUE(event.valid());
    Rendezvous rendezvous;
    std::atomic<bool> finished{false};
    std::thread owner([&] {
        int met = 0;
        for (;;) {
            rendezvous.meet(met);
            if (finished.load()) return;
            event.reset();
            rendezvous.meet(met);
        }
    });
    int met = 0;
    int disagreements = 0;
    int round = 0;
    for (; round < rounds && std::chrono::steady_clock::now() < deadline; ++round) {
        rendezvous.meet(met);
        event.set();
        rendezvous.meet(met);
        if (event.isSet() != event.wait(0)) ++disagreements;
    }
    finished.store(true);
    rendezvous.meet(met);
    owner.join();
    EXPECT_EQ(disagreements, 0) << "in " << round << " rounds";
}

TEST(WaitForAny, TakesUpToItsLimitOfWaitables) {
    os::Event event(true);
    const std::vector<os::Waitable> most(os::maxWaitables, event.waitable());
    EXPECT_EQ(os::waitForAny(most, 0), 0);
    const std::vector<os::Waitable> tooMany(os::maxWaitables + 1, event.waitable());
    EXPECT_EQ(os::waitForAny(tooMany, 0), os::waitFailed);
}

TEST(WaitForAny, LowestSignalledIndexWins) {
    os::Event first(false), second(true), third(true);
    const os::Waitable all[] = {first.waitable(), second.waitable(), third.waitable()};
    EXPECT_EQ(os::waitForAny(all, os::infiniteWait), 1);
    first.set();
    EXPECT_EQ(os::waitForAny(all, 0), 0);
}

TEST(WaitForAny, TimesOutFailsOnInvalidAndWakesOnSet) {
    os::Event event(false);
    const os::Waitable one[] = {event.waitable()};
    EXPECT_EQ(os::waitForAny(one, 20), os::waitTimedOut);
    const os::Waitable invalid[] = {event.waitable(), os::Waitable{}};
    EXPECT_EQ(os::waitForAny(invalid, 0), os::waitFailed);

    std::thread setter([&] { event.set(); });
    EXPECT_EQ(os::waitForAny(one, 10'000), 0);
    setter.join();
}

TEST(Clock, ReadsTicksSince1601AndCanBeReplaced) {
    // 2020-01-01 as ticks since 1601; any machine running this is later.
    EXPECT_GT(os::systemTime(), 132'223'104'000'000'000);
    os::replaceSystemTime([] { return os::Ticks{42}; });
    EXPECT_EQ(os::systemTime(), 42);
    os::replaceSystemTime(nullptr);
    EXPECT_GT(os::systemTime(), 42);
}

}  // namespace
