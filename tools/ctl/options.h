#pragma once
// kelbrin-ctl's command line.

#include <string>
#include <vector>

#include "host/commandLine.h"

struct CtlOptions {
    std::string channel;  // empty: the hub's channel for this user, os::hubChannelName's
    bool json = false;
    std::string command;  // status, clients or trace
};

// Reads the arguments after the program name into options.
CommandLine parseCtlOptions(const std::vector<std::string>& arguments, CtlOptions& options);
