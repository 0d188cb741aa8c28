#pragma once
// kelbrin-watch's command line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/commandLine.h"

struct WatchOptions {
    enum class Output { readable, json, raw };
    Output output = Output::readable;
    std::string type;           // empty: every type
    std::string sourcePattern;  // empty: every source
    std::string schemaPattern;  // empty: every schema
    std::optional<std::uint32_t> count;
    std::optional<std::uint32_t> timeoutSeconds;
    std::uint32_t intervalMinutes = 5;
};

// Reads the arguments after the program name into options.
CommandLine parseWatchOptions(const std::vector<std::string>& arguments, WatchOptions& options);
