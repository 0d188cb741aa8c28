/*
 * Turns the command line into LoadOptions. The arguments are taken as pairs of name and value:
 * parseOptions walks the pairs, readOption finds the field for a name, and readNumber checks a
 * numeric value against that field's range. The first bad pair ends the parsing with a message and
 * the usage text. Options not given keep the defaults set in LoadOptions.
 */
#include "bench/relay/options.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

constexpr char usage[] =
    "usage: relay_load [--hub PROGRAM] [--forwarder PROGRAM] [--clients K] [--window W]\n"
    "                  [--seconds S | --messages N] [--rate MESSAGES_PER_SECOND] [--repeat R]\n"
    "                  [--idle S] [--loss-timeout-ms T] [--max-seconds S] [--wrap \"COMMAND WORDS\"]\n"
    "Runs each given relay in a network namespace of its own, registers K clients with it, keeps W\n"
    "messages in flight (or sends at a fixed rate), checks every copy and prints the figures.\n"
    "--wrap puts words before each relay's command line, its first word a path (e.g. /usr/bin/valgrind).\n"
    "Needs root (network namespaces).\n";

// Splits at white space only. Quotes have no meaning here, so a wrapper word cannot contain a
// space.
std::vector<std::string> words(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> result;
    for (std::string word; stream >> word;) result.push_back(word);
    return result;
}

// The whole text must be a number: "12x" fails because end stops at the x, and an empty text
// because end never moves. The limits are inclusive and compared before the cast, which drops a
// fraction, so "2.7" for --clients gives 2.
template <typename Number>
bool readNumber(const char* text, double minimum, double maximum, Number& target) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || value < minimum || value > maximum) return false;
    target = static_cast<Number>(value);
    return true;
}

// Stores the value of one option; false when the name is unknown or the value out of range.
bool readOption(const std::string& name, const char* text, LoadOptions& options) {
    // The three text options take any value and go on to the final return; each numeric one
    // returns the verdict of its own range check. An option given twice keeps the later value.
    if (name == "--hub") options.hub = text;
    else if (name == "--forwarder") options.forwarder = text;
    else if (name == "--wrap") options.wrapper = words(text);
    else if (name == "--clients") return readNumber(text, 1, 1000, options.clients);
    else if (name == "--window") return readNumber(text, 1, 4096, options.window);
    else if (name == "--seconds") return readNumber(text, 0.01, 3600, options.seconds);
    else if (name == "--messages") return readNumber(text, 1, 1e9, options.messages);
    else if (name == "--rate") return readNumber(text, 1, 1e6, options.rate);
    else if (name == "--repeat") return readNumber(text, 1, 100, options.repetitions);
    else if (name == "--idle") return readNumber(text, 0, 600, options.idleSeconds);
    else if (name == "--loss-timeout-ms") return readNumber(text, 1, 600000, options.lossTimeoutMilliseconds);
    else if (name == "--max-seconds") return readNumber(text, 1, 36000, options.maximumSeconds);
    else return false;
    return true;
}

}  // namespace

std::optional<LoadOptions> parseOptions(int argumentCount, char* arguments[]) {
    LoadOptions options;
    for (int index = 1; index < argumentCount; index += 2) {
        const std::string name = arguments[index];
        // The first test must come before readOption, since it catches a last name without a
        // value: in "--hub x --rate" the index is 3 and the count 4.
        if (index + 1 >= argumentCount || !readOption(name, arguments[index + 1], options)) {
            std::fprintf(stderr, "relay_load: wrong option or value at \"%s\"\n%s", name.c_str(), usage);
            return std::nullopt;
        }
    }
    // The numbers have usable defaults, but without a program there is nothing to measure.
    if (options.hub.empty() && options.forwarder.empty()) {
        std::fprintf(stderr, "relay_load: name --hub or --forwarder or both\n%s", usage);
        return std::nullopt;
    }
    return options;
}
