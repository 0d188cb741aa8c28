#pragma once
// A network namespace of the run's own: nothing else there holds the xPL port, and nothing the run
// sends can leave it.

#include <functional>

#include "bench/relay/runResult.h"

// Runs work in a forked child that has moved into a fresh network namespace with only the loopback
// interface, up; its result comes back through a pipe. Waits at most timeLimitSeconds for it.
RunResult runInPrivateNetwork(const std::function<RunResult()>& work, double timeLimitSeconds);

// Copies text into the result's failure field, cut to fit.
RunResult failedRun(const char* text);
