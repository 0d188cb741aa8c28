#pragma once
// What the load tool prints: a line per run, then the medians side by side.

#include <string>
#include <vector>

#include "bench/relay/options.h"
#include "bench/relay/runResult.h"

void printSetting(const LoadOptions& options);
void printRun(const std::string& relayName, std::uint32_t repetition, const RunResult& result);
// The median of each figure over the runs of each relay, and hub/forwarder where both ran.
void printSummary(const LoadOptions& options, const std::vector<RunResult>& hubRuns,
                  const std::vector<RunResult>& forwarderRuns);
