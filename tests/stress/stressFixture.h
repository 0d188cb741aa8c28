#pragma once
// What every stress scenario starts from: the hub under test with its figures from /proc, the
// length of each phase (short in the test run, longer by hand), and the traffic that loads it.

#include <cstdint>
#include <string>

#include "hubFixture.h"

// How long a phase runs: its short length, or KELBRIN_STRESS_SECONDS when set, so that a run by
// hand can hold each scenario for minutes.
double phaseSeconds(double shortSeconds);
bool isLongForm();

// The hub's memory and CPU time at one moment.
struct HubSample {
    std::uint64_t peakRssKilobytes = 0;
    std::uint64_t rssKilobytes = 0;
    double cpuSeconds = 0;
};
HubSample sampleHub(const HubProcess& hub);

// One scenario's figures, printed as one line.
struct ScenarioFigures {
    std::string name;
    double seconds = 0;
    std::uint64_t datagramsSent = 0;
    std::uint64_t copiesReceived = 0;
    HubSample start;
    HubSample end;
};
void printFigures(const ScenarioFigures& figures);

// The Linux program and every socket of the test live in the hub's namespace: the test's thread
// joins it for the scenario, so that its sockets, threads and child processes are made there.
class StressTest : public HubTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The hub with a terminal for its standard error, where it echoes every event it files.
    std::unique_ptr<HubProcess> startHubWithConsole(const std::vector<std::string>& arguments = {},
                                                    std::vector<std::string> extraEnvironment = {},
                                                    const std::vector<std::string>& prefix = {});
    // Until the hub's console shows the text at least count times; false after the time-out.
    static bool waitForEvent(HubProcess& hub, const std::string& text, std::size_t count, double timeoutSeconds);

private:
    int homeNamespace = -1;
};
