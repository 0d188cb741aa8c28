#pragma once
// kelbrin-ctl's command line.

#include <string>
#include <vector>

#include "host/commandLine.h"

struct CtlOptions {
    std::string channel;  // empty: the hub's channel for this user, os::hubChannelName's
    bool json = false;
    std::string command;  // status, clients, trace or metrics
    // metrics only: answer one HTTP request on standard input, or write the text to this file.
    bool http = false;
    std::string output;
};

// Not a question to the hub: kelbrin-ctl asks for the status and the clients and formats them.
inline constexpr const char* metricsCommand = "metrics";

// Reads the arguments after the program name into options.
CommandLine parseCtlOptions(const std::vector<std::string>& arguments, CtlOptions& options);
