#include "tools/send/options.h"

#include <CLI/CLI.hpp>

#include "host/numberArgument.h"
#include "xpl/address.h"
#include "xpl/text.h"

namespace {

constexpr std::uint32_t maxRepeat = 1'000'000;
constexpr std::uint32_t maxIntervalMilliseconds = 3'600'000;
constexpr const char* limitedBroadcast = "255.255.255.255";

const char* const description = "kelbrin-send: builds one xPL message and sends it as an xPL application does.";
const char* const exitCodes = "exit codes: 0 sent, 1 network error, 2 bad input, 130 stopped";

// ADDRESS[:PORT] into options; the reason when it is neither. The broadcast address is no address
// to parseAddress, so it is taken by name. Without a port it is the xPL port.
std::string readDestination(const std::string& text, SendOptions& options) {
    const std::size_t colon = text.find(':');
    const std::string address = text.substr(0, colon);
    if (address == limitedBroadcast) {
        options.toAddress = xpl::noAddress;
    } else if (xpl::isValidAddress(address)) {
        options.toAddress = xpl::parseAddress(address);
    } else {
        return address + " is not an IPv4 address";
    }
    std::uint32_t port = SendOptions::xplPort;
    if (colon != std::string::npos && !readNumberArgument(text.substr(colon + 1), 1, 65535, port)) {
        return text.substr(colon + 1) + " is not a port in 1..65535";
    }
    options.toPort = static_cast<std::uint16_t>(port);
    return {};
}

// A body line or argument: the name before the first "=" and the value after it, as written.
bool addBodyItem(const std::string& text, SendOptions& options, std::string& error) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
        error = "body: \"name=value\" expected, not a word without \"=\"";
        return false;
    }
    options.body.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    return true;
}

// One name=value a line; blank lines are passed over and a CR before the line feed is dropped.
bool addBodyLines(std::istream& input, SendOptions& options, std::string& error) {
    std::string line;
    while (std::getline(input, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (xpl::trim(line).empty()) continue;
        if (!addBodyItem(line, options, error)) return false;
    }
    return true;
}

// The body in the order given, "-" standing for the lines of input.
bool addBody(const std::vector<std::string>& words, std::istream& input, SendOptions& options, std::string& error) {
    for (const std::string& word : words) {
        if (!(word == "-" ? addBodyLines(input, options, error) : addBodyItem(word, options, error))) return false;
    }
    return true;
}

void describe(CLI::App& app, SendOptions& options, std::string& destination, std::vector<std::string>& body) {
    app.add_option("-t,--type", options.type, "xpl-cmnd (the default), xpl-stat or xpl-trig")->type_name("TYPE");
    app.add_option("-s,--source", options.source, "vendor-device.instance (default kelbrin-send.<host name>)")
        ->type_name("SOURCE");
    app.add_option("-d,--target", options.target, "vendor-device.instance or * (the default)")->type_name("TARGET");
    app.add_option("-c,--schema", options.schema, "the message schema, class.type (required)")->type_name("CLASS.TYPE");
    // Checked as CLI11 reads each one; only the last, which CLI11 keeps, is taken.
    app.add_option("--to", destination, "send there instead of the broadcast address, port 3865")
        ->type_name("ADDRESS[:PORT]")
        ->check(CLI::Validator(
            [](std::string& text) {
                SendOptions unused;
                return readDestination(text, unused);
            },
            ""));
    app.add_option("--repeat", options.repeat, "send N times")->type_name("N")->check(wholeNumber(1, maxRepeat));
    app.add_option("--interval", options.intervalMilliseconds, "milliseconds between the sends (default 1000)")
        ->type_name("MS")
        ->check(wholeNumber(0, maxIntervalMilliseconds));
    app.add_option("body", body, "NAME=VALUE items in order; - reads more of them from standard input, one a line")
        ->type_name("NAME=VALUE|-");
}

}  // namespace

CommandLine parseSendOptions(const std::vector<std::string>& arguments, std::istream& input, SendOptions& options) {
    std::vector<std::string> body;
    std::string destination;
    CommandLine commandLine = readCommandLine("kelbrin-send", description, exitCodes, arguments,
                                              [&](CLI::App& app) { describe(app, options, destination, body); });
    if (commandLine.outcome != CommandLine::Outcome::run) return commandLine;
    if (!destination.empty()) readDestination(destination, options);
    std::string error;
    if (!addBody(body, input, options, error)) return CommandLine::refusal(error);
    if (options.schema.empty()) return CommandLine::refusal("-c/--schema class.type is required");
    return commandLine;
}
