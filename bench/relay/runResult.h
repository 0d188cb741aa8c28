#pragma once
// The figures of one measured run of one relay. Plain data: a run's child process hands it to the
// parent through a pipe.

#include <cstdint>

struct RunResult {
    bool finished = false;  // the run went through to the end; else failure says why
    char failure[160] = {};

    std::uint64_t messagesSent = 0;
    std::uint64_t copiesExpected = 0;  // messages sent times clients
    std::uint64_t copiesReceived = 0;  // intact copies, each message to each client once
    std::uint64_t copiesLost = 0;      // not received within the loss time-out
    std::uint64_t copiesLate = 0;      // received after the loss time-out (also counted as lost)
    std::uint64_t copiesCorrupted = 0;  // a copy whose bytes differ from the message sent
    std::uint64_t copiesDuplicated = 0;
    std::uint64_t datagramsForeign = 0;  // datagrams that are no message of this run

    double elapsedSeconds = 0;
    double copiesPerSecond = 0;
    // From sending a message to the kernel's receive time of its last copy, over the messages
    // whose copies all arrived.
    double latencyMedianMicroseconds = 0;
    double latencyP99Microseconds = 0;

    double relayCpuSeconds = 0;  // utime + stime of the relay over the measured phase
    double relayCpuNanosecondsPerCopy = 0;
    std::uint64_t relayPeakRssKilobytes = 0;  // VmHWM at the end of the run
    double idleCpuSeconds = 0;  // the relay's CPU time over the idle phase, when measured
};

// True when every client got every message once and intact.
inline bool isFaultless(const RunResult& result) {
    return result.finished && result.copiesLost == 0 && result.copiesCorrupted == 0 && result.copiesDuplicated == 0 &&
           result.datagramsForeign == 0 && result.copiesReceived == result.copiesExpected;
}
