#pragma once
// What one invocation of the relay load tool measures, from its command line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct LoadOptions {
    std::string hub;        // the hub program; empty: not measured
    std::string forwarder;  // the minimal forwarder; empty: not measured
    std::vector<std::string> wrapper;  // words put before the relay program, such as valgrind's; the first a path
    std::uint32_t clients = 1;
    std::uint32_t window = 64;          // messages in flight
    double seconds = 5;                 // how long messages are sent, unless a count is given
    std::uint64_t messages = 0;         // how many messages are sent; 0: by duration
    double rate = 0;                    // messages per second in the open loop; 0: closed loop
    std::uint32_t repetitions = 1;
    double idleSeconds = 0;             // the relay's CPU time with no traffic; 0: not measured
    std::uint32_t lossTimeoutMilliseconds = 2000;  // a copy later than this counts as lost
    double maximumSeconds = 600;        // the longest any one run may take
};

// The options, or nothing after printing what is wrong with the command line.
std::optional<LoadOptions> parseOptions(int argumentCount, char* arguments[]);
