/*
 * Declares the one option of the command line and hands it to the shared command line reader,
 * which calls back to have it added.
 */
#include "tools/mqtt/options.h"

#include <CLI/CLI.hpp>

namespace {

const char* const description =
    "kelbrin-mqtt: a bridge between the xPL network of this computer and an MQTT broker.";
const char* const exitCodes = "exit codes: 0 stopped, 1 cannot run, 2 bad command line or settings file";

// The callback holds options by reference, so options must outlive the parse. The help text takes
// the default path before an argument can replace it.
void describe(CLI::App& app, MqttOptions& options) {
    app.add_option_function<std::string>(
           "--config",
           [&options](const std::string& file) {
               // Path and flag change together, as the flag decides whether a missing file is an
               // error.
               options.settingsFile = file;
               options.chosen = true;
           },
           "the settings file (default " + options.settingsFile + ")")
        ->type_name("FILE")
        ->check(CLI::Validator([](std::string& file) { return file.empty() ? "a file name is required" : ""; }, ""));
}

}  // namespace

CommandLine parseMqttOptions(const std::vector<std::string>& arguments, MqttOptions& options) {
    return readCommandLine("kelbrin-mqtt", description, exitCodes, arguments,
                           [&options](CLI::App& app) { describe(app, options); });
}
