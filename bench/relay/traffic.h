#pragma once
// The measured phase: numbered messages sent to the relay, W at a time (or at a fixed rate), and
// every copy checked against the message sent.

#include "bench/relay/clientSockets.h"
#include "bench/relay/options.h"
#include "bench/relay/runResult.h"

// Fills the traffic figures of result: counts, elapsed time, copies per second and latency.
// Ends by itself: when sending has ended and each message is complete or timed out, or after
// options.maximumSeconds.
void runTraffic(ClientSockets& clients, const LoadOptions& options, RunResult& result);
