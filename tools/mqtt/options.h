#pragma once
// kelbrin-mqtt's command line.

#include <string>
#include <vector>

#include "host/commandLine.h"
#include "os/settingsFolder.h"

struct MqttOptions {
    // /etc/xpl/kelbrin-mqtt.conf; %ProgramData%\Kelbrin\kelbrin-mqtt.conf on Windows.
    std::string settingsFile = os::settingsFilePath("kelbrin-mqtt.conf");
    // The file was named on the command line: it must exist, where the default one may be missing.
    bool chosen = false;
};

// Reads the arguments after the program name into options.
CommandLine parseMqttOptions(const std::vector<std::string>& arguments, MqttOptions& options);
