/*
 * Reads kelbrin-ctl's arguments into the caller's CtlOptions. describe binds the options to its
 * fields, so the parser fills them directly, and parseCtlOptions then tests what the parser's own
 * checks do not cover. The fields are ready for use only when the outcome is run.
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
    "exit codes: 0 done, 1 no hub answers, 2 usage, 3 access refused or channel not trusted";

void describe(CLI::App& app, CtlOptions& options) {
    app.add_option("--channel", options.channel, "ask the hub on that channel")->type_name("NAME");
    app.add_flag("--json", options.json, "print the status or the clients as JSON");
    app.add_option("command", options.command, "what to ask the hub")
        ->type_name("COMMAND")
        ->check(CLI::IsMember({control::statusCommand, control::clientsCommand, control::traceCommand}));
}

}  // namespace

CommandLine parseCtlOptions(const std::vector<std::string>& arguments, CtlOptions& options) {
    CommandLine commandLine = readCommandLine("kelbrin-ctl", description, commandsAndExitCodes, arguments,
                                              [&options](CLI::App& app) { describe(app, options); });
    if (commandLine.outcome != CommandLine::Outcome::run) return commandLine;
    // IsMember tests a command that is given; one left out passes the parser and shows here as an
    // empty text.
    if (options.command.empty()) return CommandLine::refusal("a command is required: status, clients or trace");
    // Each is valid alone, so the parser accepts the pair and it has to be refused here.
    if (options.json && options.command == control::traceCommand) {
        return CommandLine::refusal("--json: the trace has no JSON form, only status and clients");
    }
    return commandLine;
}
