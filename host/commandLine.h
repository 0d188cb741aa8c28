#pragma once
// The companion programs' command lines, read by CLI11: a refusal names the option and what is
// wrong with it, and --help and --version answer alike in every program.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
class Validator;
}  // namespace CLI

// What a command line comes to.
struct CommandLine {
    enum class Outcome { run, help, version, refused };
    Outcome outcome = Outcome::run;
    // help: the usage text; version: "<program> <version>"; refused: the reason, on one line.
    std::string text;

    static CommandLine refusal(std::string reason) { return {Outcome::refused, std::move(reason)}; }
};

// Reads arguments (those after the program name) with the options that describe adds to the
// program's CLI11 application; --help and --version come with every program, and an option given
// twice takes its last value. footer ends the help: the exit codes.
CommandLine readCommandLine(const char* program, const std::string& description, const std::string& footer,
                            const std::vector<std::string>& arguments, const std::function<void(CLI::App&)>& describe);

// A check for a whole number from low to high, written in decimal digits alone.
CLI::Validator wholeNumber(std::uint32_t low, std::uint32_t high);

// Prints what the command line asked for: the help or the version on standard output, a refusal
// on standard error as "<program>: <reason>". The exit code: 0 after the help or the version,
// usageCode after a refusal; nothing when the program runs.
std::optional<int> answerCommandLine(const CommandLine& commandLine, const char* program, int usageCode);
