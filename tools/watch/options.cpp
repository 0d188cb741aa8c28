#include "tools/watch/options.h"

#include "host/numberArgument.h"
#include "xpl/fieldRules.h"
#include "xpl/text.h"

namespace {

constexpr std::uint32_t maxCount = 0xFFFFFFFF;
constexpr std::uint32_t maxTimeoutSeconds = 31'536'000;  // a year
constexpr std::uint32_t maxIntervalMinutes = 60;

bool readCount(const std::string& value, std::optional<std::uint32_t>& number, std::uint32_t low,
               std::uint32_t high) {
    std::uint32_t read = 0;
    if (!readNumberArgument(value, low, high, read)) return false;
    number = read;
    return true;
}

bool readOption(const std::string& name, const std::string& value, WatchOptions& options) {
    if (name == "--type") {
        options.type = xpl::toLower(value);
        return xpl::msgTypeFault(options.type) == nullptr;
    }
    if (name == "--source") {
        options.sourcePattern = value;
    } else if (name == "--schema") {
        options.schemaPattern = value;
    } else if (name == "--count") {
        return readCount(value, options.count, 1, maxCount);
    } else if (name == "--timeout") {
        return readCount(value, options.timeoutSeconds, 1, maxTimeoutSeconds);
    } else if (name == "--interval") {
        return readNumberArgument(value, 1, maxIntervalMinutes, options.intervalMinutes);
    } else {
        return false;
    }
    return true;
}

bool readOutput(const std::string& word, WatchOptions& options) {
    if (options.output != WatchOptions::Output::readable) return false;
    options.output = word == "--json" ? WatchOptions::Output::json : WatchOptions::Output::raw;
    return true;
}

}  // namespace

bool parseWatchOptions(const std::vector<std::string>& arguments, WatchOptions& options, std::string& error) {
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string& word = arguments[at];
        const std::size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        bool read = false;
        if (word == "--json" || word == "--raw") {
            read = readOutput(word, options);
        } else if (equals != std::string::npos) {
            read = readOption(name, word.substr(equals + 1), options);
        } else if (at + 1 < arguments.size()) {
            read = readOption(name, arguments[++at], options);
        }
        if (!read) {
            error = "cannot read the option " + name;
            return false;
        }
    }
    return true;
}
