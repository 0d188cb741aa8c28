/*
 * Takes one relay through a whole run and collects its figures. The clients can register only once
 * the relay has bound its port, and traffic starts only after their leftover heartbeats are
 * drained. CPU time and peak memory are read before stop, which gives up the process they are read
 * from. Both a failed step and an exception end as a RunResult with a failure text.
 */
#include "bench/relay/measure.h"

#include <chrono>
#include <exception>
#include <thread>

#include "bench/relay/clientSockets.h"
#include "bench/relay/privateNetwork.h"
#include "bench/relay/relayProcess.h"
#include "bench/relay/traffic.h"

namespace {

// Long enough for a relay under valgrind to start and to answer.
constexpr double startTimeoutSeconds = 60;
constexpr double stopTimeoutSeconds = 30;

double idleCpuSeconds(const RelayProcess& relay, double seconds) {
    const double before = relay.cpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return relay.cpuSeconds() - before;
}

RunResult measureStarted(const LoadOptions& options, RelayProcess& relay) {
    if (!relay.waitForXplPort(startTimeoutSeconds)) return failedRun("the relay did not start: port 3865 unbound");
    ClientSockets clients(options.clients);
    if (!clients.registerAll(startTimeoutSeconds)) return failedRun("a client's heartbeat never came back");
    // Ends after 200 ms of silence, or after 10 s at the latest, so that heartbeat copies do not
    // mix with the traffic.
    clients.drain(200, 10);

    RunResult result;
    if (options.idleSeconds > 0) result.idleCpuSeconds = idleCpuSeconds(relay, options.idleSeconds);
    // Read after the idle phase, so that start, registration and idling do not count as traffic
    // cost.
    const double cpuBefore = relay.cpuSeconds();
    runTraffic(clients, options, result);
    result.relayCpuSeconds = relay.cpuSeconds() - cpuBefore;
    result.relayPeakRssKilobytes = relay.peakRssKilobytes();
    // Avoids dividing by zero when no copy arrived. For example, 0.5 s over 100000 copies is 5000
    // ns each.
    if (result.copiesReceived > 0) {
        result.relayCpuNanosecondsPerCopy = result.relayCpuSeconds * 1e9 / static_cast<double>(result.copiesReceived);
    }
    relay.stop(stopTimeoutSeconds);
    return result;
}

}  // namespace

RunResult measureRelay(const LoadOptions& options, const std::string& program) {
    try {
        // On an early return or an exception the destructor ends the relay, without the grace
        // period that stop gets above.
        RelayProcess relay(options.wrapper, program);
        return measureStarted(options, relay);
    } catch (const std::exception& error) {
        return failedRun(error.what());
    }
}
