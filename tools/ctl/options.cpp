/*
 * Reads the command line in two steps. describe ties each option to a field of CtlOptions, and
 * readCommandLine fills them; parseCtlOptions then refuses combinations that are each valid alone
 * but make no sense together. The first rule broken gives the refusal's text.
 */
#include "tools/ctl/options.h"

#include <CLI/CLI.hpp>

#include "control/protocol.h"

namespace {

const char* const description = "kelbrin-ctl: asks the running hub about itself over its control channel.";
const char* const commandsAndExitCodes =
    "commands:\n"
    "  status   the hub's version, settings and counters\n"
    "  clients  the applications the hub serves, one a line in port order\n"
    "  trace    the hub's trace lines as they arise, until interrupted\n"
    "  metrics  the status and the clients in Prometheus' text format\n"
    "exit codes: 0 done, 1 no hub answers, 2 usage, 3 access refused or channel not trusted,\n"
    "  4 the output file not written";

void describe(CLI::App& app, CtlOptions& options) {
    app.add_option("--channel", options.channel, "ask the hub on that channel")->type_name("NAME");
    app.add_flag("--json", options.json, "print the status or the clients as JSON");
    app.add_flag("--http", options.http, "metrics: answer the HTTP request on standard input (a socket unit's)");
    app.add_option("--output", options.output, "metrics: write them to this file, replacing it whole")->type_name("FILE");
    // Without dashes in its name this is a positional argument. It is not marked as required: a
    // missing command leaves the field empty, and parseCtlOptions refuses that in its own words.
    app.add_option("command", options.command, "what to ask the hub")
        ->type_name("COMMAND")
        ->check(CLI::IsMember({control::statusCommand, control::clientsCommand, control::traceCommand, metricsCommand}));
}

}  // namespace

CommandLine parseCtlOptions(const std::vector<std::string>& arguments, CtlOptions& options) {
    CommandLine commandLine = readCommandLine("kelbrin-ctl", description, commandsAndExitCodes, arguments,
                                              [&options](CLI::App& app) { describe(app, options); });
    // Any outcome but run goes back as it is, before the checks below could put a complaint about
    // the command in its place.
    if (commandLine.outcome != CommandLine::Outcome::run) return commandLine;
    if (options.command.empty()) return CommandLine::refusal("a command is required: status, clients, trace or metrics");
    const bool metrics = options.command == metricsCommand;
    if (options.json && (options.command == control::traceCommand || metrics)) {
        return CommandLine::refusal(std::string("--json: the ") + (metrics ? "metrics have" : "trace has") +
                                    " no JSON form, only status and clients");
    }
    // With both options on another command, the refusal names --http alone.
    if ((options.http || !options.output.empty()) && !metrics) {
        return CommandLine::refusal(std::string(options.http ? "--http" : "--output") + ": for metrics only");
    }
    // Only metrics gets this far with either option, so the command needs no second look.
    if (options.http && !options.output.empty()) return CommandLine::refusal("--http and --output: one or the other");
    return commandLine;
}
