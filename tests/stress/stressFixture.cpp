/*
 * Carries a stress test from setup to its printed figures. Setup moves the test's thread into the
 * hub's network namespace, so hubs and sockets made afterwards belong there, and teardown moves it
 * back. In between, a scenario starts the hub with a terminal for its errors, polls that text for
 * events and samples the process before and after the load.
 */
#include "stressFixture.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "processFigures.h"

double phaseSeconds(double shortSeconds) {
    const char* chosen = std::getenv("KELBRIN_STRESS_SECONDS");
    // Text that is no number parses as 0 and so keeps the short length, as zero or a negative
    // number does.
    return chosen && std::atof(chosen) > 0 ? std::atof(chosen) : shortSeconds;
}

// With 0 as the short length, only a positive setting can give a result above 0.
bool isLongForm() { return phaseSeconds(0) > 0; }

HubSample sampleHub(const HubProcess& hub) {
    const pid_t pid = hub.processId();
    return {peakRssKilobytes(pid), rssKilobytes(pid), cpuSeconds(pid)};
}

void printFigures(const ScenarioFigures& figures) {
    std::printf("[stress %s] %.1f s, %llu datagrams sent, %llu copies received, hub peak RSS %llu kB -> %llu kB, "
                "RSS %llu kB -> %llu kB, hub CPU %.2f s\n",
                figures.name.c_str(), figures.seconds, static_cast<unsigned long long>(figures.datagramsSent),
                static_cast<unsigned long long>(figures.copiesReceived),
                static_cast<unsigned long long>(figures.start.peakRssKilobytes),
                static_cast<unsigned long long>(figures.end.peakRssKilobytes),
                static_cast<unsigned long long>(figures.start.rssKilobytes),
                static_cast<unsigned long long>(figures.end.rssKilobytes), figures.end.cpuSeconds - figures.start.cpuSeconds);
    std::fflush(stdout);
}

void StressTest::SetUp() {
    HubTest::SetUp();
    // Without computers homeNamespace stays -1, and TearDown then leaves the thread's namespace
    // alone.
    if (!computers) return;
    // Opened before joining, because afterwards this path would lead to the hub's namespace.
    homeNamespace = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(computers->hub.enter()) << "cannot join the hub's namespace";
}

void StressTest::TearDown() {
    if (homeNamespace >= 0) {
        setns(homeNamespace, CLONE_NEWNET);
        close(homeNamespace);
    }
    HubTest::TearDown();
}

std::unique_ptr<HubProcess> StressTest::startHubWithConsole(const std::vector<std::string>& arguments,
                                                            std::vector<std::string> extraEnvironment,
                                                            const std::vector<std::string>& prefix) {
    // The prefix comes first, so that a launcher such as setpriv receives the hub's command as its
    // arguments.
    std::vector<std::string> commandLine = prefix;
    for (const std::string& word : programCommand(arguments)) commandLine.push_back(word);
    return std::make_unique<HubProcess>(commandLine, hubSide(), environment(std::move(extraEnvironment)), ErrorsTo::terminal);
}

bool StressTest::waitForEvent(HubProcess& hub, const std::string& text, std::size_t count, double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000));
    // The console is read before the clock, so even a time-out of 0 looks once.
    while (occurrences(hub.errorsSoFar(100), text) < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    return true;
}
