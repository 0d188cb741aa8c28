// Trace readers come and go while the hub relays a flood in batches, and a client that cannot be
// reached is learned again and again: a reader that attaches in the middle of a batch must find
// the copies queued before it came sent as relaying one message at a time would have sent them.
// Under AddressSanitizer, a client removed beneath the traced walk ends the hub at once.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "load.h"
#include "processFigures.h"
#include "stressFixture.h"

namespace {

const std::string command = "xpl-cmnd\n{\nhop=1\nsource=acme-flood.test\ntarget=*\n}\nx10.basic\n{\ncommand=on\n}\n";

TEST_F(StressTest, TraceReadersAttachingDuringAFloodWithAFailingClientUpsetNothing) {
    if (Target::current().isWindows()) {
        GTEST_SKIP() << "the Windows program takes only 127.0.0.1 of the loopback network for this computer";
    }
    auto hub = startHub();
    ClientSockets good(1);
    ASSERT_TRUE(good.registerAll(60)) << "the hub answers its client";
    ASSERT_LT(good.port(0), 65535);
    ASSERT_TRUE(waitForChannel());
    // Without permission to broadcast, the hub's copies to this address fail. Its port comes right
    // after the good client's, so that it is the next client of a walk that starts there.
    std::vector<std::string> burst{heartbeat(static_cast<std::uint16_t>(good.port(0) + 1), "127.255.255.255")};
    burst.resize(50, command);
    const double seconds = phaseSeconds(8);
    Senders senders(2, burst, seconds);
    CopyCollector collector(good);

    const std::vector<std::string> traceLine = ctlCommand({"trace"});
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int readers = 0;
    for (; readers < 10'000 && std::chrono::steady_clock::now() < until && !hasEnded(hub->processId()); ++readers) {
        HubProcess reader(traceLine, nullptr, environment());
        reader.outputSoFar(100);
        reader.signal(SIGKILL);
        reader.finish(10'000);
        // Long enough for the hub to see the reader gone, so that the next one attaches anew.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    senders.stop();
    std::printf("[stress trace] %d trace readers came and went during the flood\n", readers);

    ASSERT_FALSE(hasEnded(hub->processId())) << "the hub stays up";
    const auto status = askJson("status");
    ASSERT_TRUE(status);
    EXPECT_GT((*status)["counters"]["clientsDropped"].get<std::uint64_t>(), 0u) << "copies failed during the flood";
    const std::string after = "xpl-cmnd\n{\nhop=1\nsource=acme-flood.test\ntarget=*\n}\nx10.basic\n{\ncommand=after\n}\n";
    EXPECT_TRUE(collector.reachesEveryClient(after, [&] { sendOnce(after); }, 30));
    if (HasFailure()) std::printf("%s\n", status->dump().c_str());
}

}  // namespace
