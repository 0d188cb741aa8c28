#include "tools/send/options.h"

#include "host/numberArgument.h"
#include "xpl/address.h"
#include "xpl/text.h"

namespace {

constexpr std::uint32_t maxRepeat = 1'000'000;
constexpr std::uint32_t maxIntervalMilliseconds = 3'600'000;
constexpr const char* limitedBroadcast = "255.255.255.255";

// ADDRESS[:PORT]; the broadcast address is no address to parseAddress, so it is taken by name.
bool readDestination(const std::string& text, SendOptions& options) {
    const std::size_t colon = text.find(':');
    const std::string address = text.substr(0, colon);
    if (address == limitedBroadcast) {
        options.toAddress = xpl::noAddress;
    } else if (xpl::isValidAddress(address)) {
        options.toAddress = xpl::parseAddress(address);
    } else {
        return false;
    }
    std::uint32_t port = options.toPort;
    if (colon != std::string::npos && !readNumberArgument(text.substr(colon + 1), 1, 65535, port)) return false;
    options.toPort = static_cast<std::uint16_t>(port);
    return true;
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

// The value of an option, given as "--name value" or "--name=value".
bool takeValue(const std::vector<std::string>& arguments, std::size_t& at, std::string_view inlineValue,
               std::string& value) {
    if (inlineValue.data() != nullptr) {
        value = inlineValue;
        return true;
    }
    if (at + 1 >= arguments.size()) return false;
    value = arguments[++at];
    return true;
}

bool readOption(const std::string& name, const std::string& value, SendOptions& options) {
    if (name == "-t" || name == "--type") {
        options.type = value;
    } else if (name == "-s" || name == "--source") {
        options.source = value;
    } else if (name == "-d" || name == "--target") {
        options.target = value;
    } else if (name == "-c" || name == "--schema") {
        options.schema = value;
    } else if (name == "--to") {
        return readDestination(value, options);
    } else if (name == "--repeat") {
        return readNumberArgument(value, 1, maxRepeat, options.repeat);
    } else if (name == "--interval") {
        return readNumberArgument(value, 0, maxIntervalMilliseconds, options.intervalMilliseconds);
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool parseSendOptions(const std::vector<std::string>& arguments, std::istream& input, SendOptions& options,
                      std::string& error) {
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string& word = arguments[at];
        if (word == "-") {
            if (!addBodyLines(input, options, error)) return false;
        } else if (word.starts_with("-")) {
            const std::size_t equals = word.starts_with("--") ? word.find('=') : std::string::npos;
            const std::string name = word.substr(0, equals);
            std::string value;
            const std::string_view inlineValue =
                equals == std::string::npos ? std::string_view() : std::string_view(word).substr(equals + 1);
            if (!takeValue(arguments, at, inlineValue, value) || !readOption(name, value, options)) {
                error = "cannot read the option " + name;
                return false;
            }
        } else if (!addBodyItem(word, options, error)) {
            return false;
        }
    }
    if (options.schema.empty()) {
        error = "-c/--schema class.type is required";
        return false;
    }
    return true;
}
