// The relay load tool: drives the real hub, and beside it a minimal forwarder as the yardstick,
// each in a network namespace of its own, with K registered clients and W messages in flight, and
// checks that every client gets every message once and unchanged. Exits 1 when one did not.

#include <cstdio>
#include <vector>

#include "bench/relay/measure.h"
#include "bench/relay/options.h"
#include "bench/relay/privateNetwork.h"
#include "bench/relay/report.h"

namespace {

// Runs one relay once; true when every copy arrived once and intact.
bool runOnce(const LoadOptions& options, const char* name, const std::string& program, std::uint32_t repetition,
             std::vector<RunResult>& runs) {
    if (program.empty()) return true;
    // The run's own limit, with room for starting and stopping the relay.
    const double timeLimitSeconds = options.maximumSeconds + options.idleSeconds + 180;
    const RunResult result = runInPrivateNetwork([&] { return measureRelay(options, program); }, timeLimitSeconds);
    printRun(name, repetition, result);
    std::fflush(stdout);
    if (result.finished) runs.push_back(result);
    return isFaultless(result);
}

}  // namespace

int main(int argumentCount, char* arguments[]) {
    const auto options = parseOptions(argumentCount, arguments);
    if (!options) return 2;
    printSetting(*options);
    std::vector<RunResult> hubRuns, forwarderRuns;
    bool faultless = true;
    // Each repetition runs both relays one after the other, so that both meet the same noise.
    for (std::uint32_t repetition = 1; repetition <= options->repetitions; ++repetition) {
        faultless = runOnce(*options, "hub", options->hub, repetition, hubRuns) && faultless;
        faultless = runOnce(*options, "forwarder", options->forwarder, repetition, forwarderRuns) && faultless;
    }
    printSummary(*options, hubRuns, forwarderRuns);
    if (!faultless) std::printf("FAILED: a run did not finish, or a client missed, got twice or got a changed copy\n");
    return faultless ? 0 : 1;
}
