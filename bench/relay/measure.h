#pragma once
// One run of one relay, from its start to its stop, inside the run's network namespace.

#include <string>

#include "bench/relay/options.h"
#include "bench/relay/runResult.h"

// Starts the relay program, registers the clients, measures the idle phase when asked and then the
// traffic, and stops the relay.
RunResult measureRelay(const LoadOptions& options, const std::string& program);
