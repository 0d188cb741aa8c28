/*
 * Prints the benchmark's results to standard output: first the settings, then a line for each run,
 * then a table of medians. The table is driven by rows, each pairing a label with a function that
 * draws one figure out of a RunResult, so median and printCell serve counts, rates and times
 * alike.
 */
#include "bench/relay/report.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

using Figure = std::function<double(const RunResult&)>;

struct Row {
    const char* label;
    // Yields a double whatever the field's own type, so that one median covers them all.
    Figure figure;
    bool idlePhase = false;  // measured only when the idle phase is
};

// Printed in this order. A label longer than 30 characters would push its row's columns out of
// line.
const Row rows[] = {
    {"copies/s", [](const RunResult& r) { return r.copiesPerSecond; }},
    {"copies lost", [](const RunResult& r) { return static_cast<double>(r.copiesLost); }},
    {"latency median, us", [](const RunResult& r) { return r.latencyMedianMicroseconds; }},
    {"latency p99, us", [](const RunResult& r) { return r.latencyP99Microseconds; }},
    {"relay CPU per copy, ns", [](const RunResult& r) { return r.relayCpuNanosecondsPerCopy; }},
    {"relay peak RSS, kB", [](const RunResult& r) { return static_cast<double>(r.relayPeakRssKilobytes); }},
    {"relay idle CPU, ms", [](const RunResult& r) { return r.idleCpuSeconds * 1000; }, true},
};

double median(const std::vector<RunResult>& runs, const Figure& figure) {
    std::vector<double> values;
    for (const RunResult& run : runs) values.push_back(figure(run));
    std::sort(values.begin(), values.end());
    // Must come before the return below: with no values, middle - 1 would wrap round and index far
    // outside the vector.
    if (values.empty()) return 0;
    const std::size_t middle = values.size() / 2;
    // Of 10, 20, 40 and 50 the middle is 2, giving (20 + 40) / 2 = 30; of three values index 1 is
    // taken.
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void printCell(const std::vector<RunResult>& runs, const Figure& figure) {
    if (runs.empty()) {
        std::printf(" %12s", "-");
    } else {
        std::printf(" %12.1f", median(runs, figure));
    }
}

}  // namespace

void printSetting(const LoadOptions& options) {
    std::printf("relay_load: %u clients, ", options.clients);
    if (options.rate > 0) {
        std::printf("open loop at %g messages/s (at most %u in flight), ", options.rate, options.window);
    } else {
        std::printf("closed loop with %u messages in flight, ", options.window);
    }
    // A message count takes precedence over a duration, as it does in Traffic::maySend.
    if (options.messages > 0) {
        std::printf("%llu messages, ", static_cast<unsigned long long>(options.messages));
    } else {
        std::printf("%g s, ", options.seconds);
    }
    std::printf("%u repetition(s)\n", options.repetitions);
    std::printf("latency: from sending a message to the kernel's receive time of its last copy\n");
}

void printRun(const std::string& relayName, std::uint32_t repetition, const RunResult& result) {
    if (!result.finished) {
        std::printf("%-9s run %u: failed: %s\n", relayName.c_str(), repetition, result.failure);
        return;
    }
    std::printf("%-9s run %u: %.0f copies/s (%llu copies in %.2f s), lost %llu, late %llu, corrupted %llu, "
                "duplicated %llu, foreign %llu; latency median %.1f us, p99 %.1f us; CPU %.3f s, %.0f ns/copy; "
                "peak RSS %llu kB",
                relayName.c_str(), repetition, result.copiesPerSecond,
                static_cast<unsigned long long>(result.copiesReceived), result.elapsedSeconds,
                static_cast<unsigned long long>(result.copiesLost), static_cast<unsigned long long>(result.copiesLate),
                static_cast<unsigned long long>(result.copiesCorrupted),
                static_cast<unsigned long long>(result.copiesDuplicated),
                static_cast<unsigned long long>(result.datagramsForeign), result.latencyMedianMicroseconds,
                result.latencyP99Microseconds, result.relayCpuSeconds, result.relayCpuNanosecondsPerCopy,
                static_cast<unsigned long long>(result.relayPeakRssKilobytes));
    // Zero stands both for no idle phase and for no CPU time used in it; either way the part is
    // left out.
    if (result.idleCpuSeconds > 0) std::printf("; idle CPU %.0f ms", result.idleCpuSeconds * 1000);
    std::printf("\n");
}

void printSummary(const LoadOptions& options, const std::vector<RunResult>& hubRuns,
                  const std::vector<RunResult>& forwarderRuns) {
    std::printf("\nmedian of %u run(s)            %12s %12s %13s\n", options.repetitions, "hub", "forwarder",
                "hub/forwarder");
    for (const Row& row : rows) {
        // Without an idle phase the figure would be a 0 that nobody measured.
        if (row.idlePhase && options.idleSeconds <= 0) continue;
        std::printf("%-30s", row.label);
        printCell(hubRuns, row.figure);
        printCell(forwarderRuns, row.figure);
        const double forwarderMedian = median(forwarderRuns, row.figure);
        // No ratio without runs on both sides or with a zero divisor, as when the forwarder lost
        // nothing. Medians of 50000 and 100000 copies/s print 0.50; for latency and CPU a ratio
        // below 1 favours the hub instead.
        if (!hubRuns.empty() && forwarderMedian != 0) {
            std::printf(" %13.2f", median(hubRuns, row.figure) / forwarderMedian);
        }
        std::printf("\n");
    }
    if (options.idleSeconds > 0) std::printf("(idle CPU measured over %g s with no traffic)\n", options.idleSeconds);
}
