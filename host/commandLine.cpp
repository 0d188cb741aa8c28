/*
 * Turns a program's arguments into an outcome and, for every outcome but run, prints the answer
 * and picks the exit code. readCommandLine builds a fresh CLI11 application, lets the caller's
 * describe add its options, parses, and translates CLI11's exceptions. A text refused by
 * wholeNumber arrives as such an exception too, and so ends as a refusal that answerCommandLine
 * prints.
 */
#include "host/commandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>

#include "host/numberArgument.h"

CommandLine readCommandLine(const char* program, const std::string& description, const std::string& footer,
                            const std::vector<std::string>& arguments, const std::function<void(CLI::App&)>& describe) {
    CLI::App app(description, program);
    // Set before any option is added: CLI11 copies these defaults into an option as it is created.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.set_help_flag("-h,--help", "print this help and exit");
    app.set_version_flag("--version", std::string(program) + " " + KELBRIN_VERSION, "print the version and exit");
    app.footer(footer);
    describe(app);
    // CLI11 takes the arguments from the back.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    // The handlers go from special to general: the first three types derive from ParseError, which
    // would otherwise turn help and version into refusals.
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return {CommandLine::Outcome::help, app.help()};
    } catch (const CLI::CallForVersion& version) {
        return {CommandLine::Outcome::version, version.what()};
    } catch (const CLI::ExtrasError&) {
        // CLI11's own text lists them last first.
        const std::vector<std::string> extras = app.remaining();
        return CommandLine::refusal(
            std::string(extras.size() > 1 ? "The following arguments were not expected: " : "The following argument was not expected: ") +
            CLI::detail::join(extras, " "));
    } catch (const CLI::ParseError& error) {
        return CommandLine::refusal(error.what());
    }
    return {};
}

// An empty result accepts the text; any other is the reason for refusing it. range is captured by
// value because the validator outlives this call.
CLI::Validator wholeNumber(std::uint32_t low, std::uint32_t high) {
    const std::string range = std::to_string(low) + ".." + std::to_string(high);
    return CLI::Validator(
        [low, high, range](std::string& text) -> std::string {
            std::uint32_t number = 0;
            if (readNumberArgument(text, low, high, number)) return {};
            // With 1..10, "12" gives "12 not in range 1..10", while "-3" gives "-3 is not a whole
            // number in 1..10".
            const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
            return digits ? text + " not in range " + range : text + " is not a whole number in " + range;
        },
        range);
}

std::optional<int> answerCommandLine(const CommandLine& commandLine, const char* program, int usageCode) {
    switch (commandLine.outcome) {
    case CommandLine::Outcome::run: return std::nullopt;
    case CommandLine::Outcome::help:
    case CommandLine::Outcome::version:
        std::fputs(commandLine.text.c_str(), stdout);
        if (!commandLine.text.ends_with('\n')) std::fputc('\n', stdout);
        return 0;
    case CommandLine::Outcome::refused: break;
    }
    std::fprintf(stderr, "%s: %s\n", program, commandLine.text.c_str());
    return usageCode;
}
