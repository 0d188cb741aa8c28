// Senders at full speed with ten clients registered: the hub stays up, its memory stays put after
// the first seconds, and the first message after the flood reaches every client unchanged.

#include <chrono>
#include <cstdio>
#include <thread>

#include "load.h"
#include "processFigures.h"
#include "stressFixture.h"

namespace {

// Floods the hub from two sender threads while a collector thread keeps emptying the client
// sockets. Memory is sampled once after a warm-up and again when the senders' time is up, so the
// comparison covers only the steady part of the flood. A message that is not in the flood is then
// sent until the clients have it, and the checks follow once the figures are printed.
constexpr unsigned floodClients = 10;

std::string command(const std::string& word) {
    return "xpl-cmnd\n{\nhop=1\nsource=acme-flood.test\ntarget=*\n}\nx10.basic\n{\ncommand=" + word + "\ndevice=a1\n}\n";
}

TEST_F(StressTest, FloodKeepsTheHubUpBoundedAndRelaying) {
    auto hub = startHub();
    ClientSockets clients(floodClients);
    ASSERT_TRUE(clients.registerAll(60)) << "the hub answers its clients";
    clients.drain(200, 10);
    CopyCollector collector(clients);

    const double seconds = phaseSeconds(6);
    // A quarter of the phase, at most 3 s: a 6 s phase warms up for 1.5 s, a 60 s phase for 3 s.
    const double warmUp = std::min(3.0, seconds / 4);
    const auto started = std::chrono::steady_clock::now();
    Senders senders(2, {command("on"), command("off"), command("dim")}, seconds);
    std::this_thread::sleep_for(std::chrono::duration<double>(warmUp));
    ScenarioFigures figures{"flood", 0, 0, 0, sampleHub(*hub), {}};
    figures.datagramsSent = senders.finish();
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    figures.end = sampleHub(*hub);

    // This text differs from the three flood messages, so late copies of those cannot pass for it.
    const std::string after = command("after-the-flood");
    const auto floodEnded = std::chrono::steady_clock::now();
    EXPECT_TRUE(collector.reachesEveryClient(after, [&] { sendOnce(after); }, 30)) << "relayed after the flood to " << collector.clientsReached() << " clients";
    if (HasFailure()) std::printf("%s\n", ctl({"status"}).output.c_str());
    const double delivery = std::chrono::duration<double>(std::chrono::steady_clock::now() - floodEnded).count();
    figures.copiesReceived = collector.copies();
    printFigures(figures);
    std::printf("[stress flood] the message after the flood reached all %u clients %.3f s after it ended\n", floodClients,
                delivery);
    EXPECT_FALSE(hasEnded(hub->processId())) << "the hub stays up";
    EXPECT_GT(figures.copiesReceived, 0u);
    // Multiplying first matters, as 105 / 100 alone is 1 in integers. A start of 8000 kB allows
    // 8400 kB.
    EXPECT_LE(figures.end.peakRssKilobytes, figures.start.peakRssKilobytes * 105 / 100) << "peak memory grew";
}

}  // namespace
