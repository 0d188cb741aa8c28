/*
 * Describes the options to CLI11, which writes the values into WatchOptions through bound fields
 * or callbacks while readCommandLine parses. Numbers are held to their ranges and the message type
 * to its rule as they are read, so a bad one is refused before the run starts. The source and
 * schema patterns are taken as typed.
 */
#include "tools/watch/options.h"

#include <CLI/CLI.hpp>

#include "xpl/fieldRules.h"
#include "xpl/text.h"

namespace {

// The largest value of the 32-bit counter that Watcher compares with it.
constexpr std::uint32_t maxCount = 0xFFFFFFFF;
constexpr std::uint32_t maxTimeoutSeconds = 31'536'000;  // a year
constexpr std::uint32_t maxIntervalMinutes = 60;

const char* const description = "kelbrin-watch: an xPL client that shows every message it receives.";
const char* const exitCodes = "exit codes: 0 ended (count reached, or interrupted), 1 time-out or no network, 2 usage";

// Message types may be typed in any letter case.
CLI::Validator messageType() {
    // An empty string accepts the text and any other is the error shown. It has to be attached
    // with transform, because check would discard the lowered text.
    return CLI::Validator(
        [](std::string& text) -> std::string {
            text = xpl::toLower(text);
            const char* fault = xpl::msgTypeFault(text);
            return fault ? std::string(fault) + ", not " + text : std::string();
        },
        "");
}

void describe(CLI::App& app, WatchOptions& options) {
    CLI::Option* json = app.add_flag_callback(
        "--json", [&options] { options.output = WatchOptions::Output::json; }, "one JSON object per line");
    CLI::Option* raw = app.add_flag_callback(
        "--raw", [&options] { options.output = WatchOptions::Output::raw; }, "the bytes as received");
    // Both flags set the same field, so without this the two together would leave just one in
    // effect. With neither, the output stays readable.
    json->excludes(raw);
    app.add_option("--type", options.type, "xpl-cmnd, xpl-stat or xpl-trig only")->type_name("TYPE")->transform(messageType());
    app.add_option("--source", options.sourcePattern, "sources that match the pattern (* stands for any characters)")
        ->type_name("PATTERN");
    app.add_option("--schema", options.schemaPattern, "schemas (class.type) that match the pattern")->type_name("PATTERN");
    // The callback runs only when the option is given, so count otherwise stays empty, which means
    // no limit. The time-out below works the same way.
    app.add_option_function<std::uint32_t>("--count", [&options](std::uint32_t count) { options.count = count; },
                                           "end after N messages")
        ->type_name("N")
        ->check(wholeNumber(1, maxCount));
    app.add_option_function<std::uint32_t>("--timeout", [&options](std::uint32_t seconds) { options.timeoutSeconds = seconds; },
                                           "end after that many seconds, with exit code 1")
        ->type_name("SECONDS")
        ->check(wholeNumber(1, maxTimeoutSeconds));
    app.add_option("--interval", options.intervalMinutes, "minutes between heartbeats (default 5)")
        ->type_name("MINUTES")
        ->check(wholeNumber(1, maxIntervalMinutes));
}

}  // namespace

CommandLine parseWatchOptions(const std::vector<std::string>& arguments, WatchOptions& options) {
    return readCommandLine("kelbrin-watch", description, exitCodes, arguments,
                           [&options](CLI::App& app) { describe(app, options); });
}
