// A stop while the flood runs: the Linux service run at SIGTERM, and the Windows service at the
// service manager's stop control, both end cleanly and promptly.

#include <signal.h>

#include <chrono>
#include <thread>

#include "load.h"
#include "notifySocket.h"
#include "processFigures.h"
#include "stressFixture.h"
#include "windowsService.h"

namespace {

// Requests a stop while two senders are still flooding, then checks the exit code and, for the
// Linux run, the time taken. Both tests first wait until the service reports that it runs,
// register ten clients and start the collector. The senders are stopped only after the hub has
// ended or the wait for it is over, so the load lasts through the whole shutdown.
const std::string command = "xpl-cmnd\n{\nhop=1\nsource=acme-stop.test\ntarget=*\n}\nx10.basic\n{\ncommand=on\n}\n";

TEST_F(StressTest, SigtermDuringTheFloodStopsTheServiceRunCleanly) {
    if (Target::current().isWindows()) GTEST_SKIP() << "systemd's stop is the Linux program's";
    NotifySocket systemd(scratch + "/notify");
    ASSERT_TRUE(systemd.bound);
    // The hub is given the test's own notify socket, which lets the test follow the start and the
    // stop through the states sent there.
    auto hub = startHub({"/Run"}, {"NOTIFY_SOCKET=" + systemd.path});
    ASSERT_EQ(systemd.nextState(30'000), "READY=1");
    ClientSockets clients(10);
    ASSERT_TRUE(clients.registerAll(60));
    CopyCollector collector(clients);

    const auto started = std::chrono::steady_clock::now();
    ScenarioFigures figures{"stop under load", 0, 0, 0, sampleHub(*hub), {}};
    // The 600 s are only an upper limit; flood.stop() ends the senders much earlier.
    Senders flood(2, {command}, 600);
    std::this_thread::sleep_for(std::chrono::duration<double>(phaseSeconds(3)));
    // Sampled before the signal, because the figures are read by process id and the process is
    // about to end.
    figures.end = sampleHub(*hub);
    const auto stopRequested = std::chrono::steady_clock::now();
    hub->signal(SIGTERM);
    EXPECT_EQ(systemd.nextState(5'000), "STOPPING=1");
    const Finished finished = hub->finish(10'000);
    // Taken before the senders are joined, so that their ending does not count towards the hub's
    // stop time.
    const double stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopRequested).count();
    figures.datagramsSent = flood.stop();
    figures.copiesReceived = collector.copies();
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    printFigures(figures);
    std::printf("[stress stop under load] exit %d after %.2f s\n", finished.exitCode, stopSeconds);
    EXPECT_EQ(finished.exitCode, 0) << "a clean exit";
    EXPECT_LT(stopSeconds, 3.0) << "a prompt exit";
}

TEST_F(WindowsService, TheServiceStopControlDuringTheFloodStopsTheServiceCleanly) {
    ASSERT_EQ(program("/Install").exitCode, 0);
    ASSERT_TRUE(waitForState("4")) << "running";
    ClientSockets clients(10);
    ASSERT_TRUE(clients.registerAll(60));
    CopyCollector collector(clients);

    Senders flood(2, {command}, 600);
    std::this_thread::sleep_for(std::chrono::duration<double>(phaseSeconds(3)));
    const auto stopRequested = std::chrono::steady_clock::now();
    runToEnd(Target::current().windowsCommand({"sc", "stop", "Kelbrin"}), 60'000);
    // sc stop returns once the control is delivered, possibly while the service is still stopping,
    // so the stopped state is awaited separately.
    EXPECT_TRUE(waitForState("1")) << "stopped";
    const double stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopRequested).count();
    const std::uint64_t sent = flood.stop();
    const std::string status = query();
    std::printf("[stress windows stop under load] %llu datagrams sent, %llu copies received, stopped after %.1f s\n",
                static_cast<unsigned long long>(sent), static_cast<unsigned long long>(collector.copies()), stopSeconds);
    // The line end belongs to the search, so the value must be exactly 0 and not merely begin with
    // it.
    EXPECT_NE(status.find("win32ExitCode=0\n"), std::string::npos) << status;
    EXPECT_NE(status.find("serviceExitCode=0\n"), std::string::npos) << status;
}

}  // namespace
