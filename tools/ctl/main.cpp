// kelbrin-ctl: asks the running hub about itself over its control channel.

#include <cstdio>
#include <cstring>
#include <string>

#include "control/ControlClient.h"
#include "control/channelReason.h"
#include "control/protocol.h"
#include "host/version.h"
#include "tools/ctl/answerShape.h"
#include "tools/ctl/report.h"
#include "xpl/text.h"

namespace {

enum ExitCode { done = 0, noHub = 1, usage = 2, refused = 3 };

constexpr std::uint32_t answerMilliseconds = 10'000;

struct Options {
    std::string channel = os::hubChannelName(3865);
    bool json = false;
    std::string command;
};

void printUsage() {
    std::fputs("usage: kelbrin-ctl [--channel NAME] [--json] status|clients|trace\n"
               "       kelbrin-ctl --version\n"
               "  status   the hub's version, settings and counters\n"
               "  clients  the applications the hub serves, one a line in port order\n"
               "  trace    the hub's trace lines as they arise, until interrupted\n"
               "exit codes: 0 done, 1 no hub answers, 2 usage, 3 access refused or channel not trusted\n",
               stderr);
}

bool parse(int count, char** arguments, Options& options) {
    for (int at = 1; at < count; ++at) {
        const std::string word = arguments[at];
        if (word == "--json") {
            options.json = true;
        } else if (word == "--channel" && at + 1 < count) {
            options.channel = arguments[++at];
        } else if (options.command.empty() && (word == control::statusCommand || word == control::clientsCommand ||
                                               word == control::traceCommand)) {
            options.command = word;
        } else {
            return false;
        }
    }
    return !options.command.empty() && !(options.json && options.command == control::traceCommand);
}

int noHubAt(const std::string& channel) {
    std::fprintf(stderr, "kelbrin-ctl: no hub answers on %s\n", channel.c_str());
    return noHub;
}

int refusedAt(const std::string& channel) {
    std::fprintf(stderr, "kelbrin-ctl: access to %s refused\n", channel.c_str());
    return refused;
}

// No connection: refused by the hub, by kelbrin-ctl itself for a reason it names, or no hub.
int unusable(const std::string& channel, os::ChannelStatus status) {
    if (status == os::ChannelStatus::accessDenied) return refusedAt(channel);
    const std::string reason = control::channelReason(status);
    if (reason.empty()) return noHubAt(channel);
    std::fprintf(stderr, "kelbrin-ctl: refusing the channel %s: %s\n", channel.c_str(), reason.c_str());
    return refused;
}

// Whatever listens on the channel may answer anything.
int badAnswerFrom(const std::string& channel) {
    std::fprintf(stderr, "kelbrin-ctl: bad answer from the hub on %s\n", channel.c_str());
    return noHub;
}

// An error the hub answered with, as an exit code.
int hubError(const nlohmann::json& answer, const std::string& channel) {
    const nlohmann::json& error = answer["error"];
    if (!error.is_string()) return badAnswerFrom(channel);
    if (error == control::refusedError) return refusedAt(channel);
    std::fprintf(stderr, "kelbrin-ctl: the hub answered: %s\n", xpl::printable(error.get<std::string>()).c_str());
    return noHub;
}

void printTraceLine(const nlohmann::json& line) {
    if (line.contains("line")) std::fputs(traceText(line["line"].get<std::string>()).c_str(), stdout);
    if (line.contains("lost")) std::printf("(%llu trace lines lost)\n", line["lost"].get<unsigned long long>());
    std::fflush(stdout);
}

int trace(control::ControlClient& client, const std::string& channel) {
    const auto first = client.nextLine(answerMilliseconds);
    if (!first) return noHubAt(channel);
    if (hasError(*first)) return hubError(*first, channel);
    if (!isTraceStart(*first)) return badAnswerFrom(channel);
    while (const auto line = client.nextLine(os::infiniteWait)) {
        if (!isTraceLine(*line)) return badAnswerFrom(channel);
        printTraceLine(*line);
    }
    return done;
}

// The whole text is made before any of it is printed: a value of the wrong type deep inside the
// answer makes it a bad answer, with nothing half shown.
int show(const nlohmann::json& answer, const Options& options) {
    std::string text;
    try {
        if (options.json) {
            text = answer.dump(2) + "\n";
        } else {
            text = options.command == control::statusCommand ? statusText(answer) : clientsText(answer);
        }
    } catch (const nlohmann::json::exception&) {
        return badAnswerFrom(options.channel);
    }
    std::fputs(text.c_str(), stdout);
    return done;
}

int ask(control::ControlClient& client, const Options& options) {
    const auto answer = client.nextLine(answerMilliseconds);
    if (!answer) return noHubAt(options.channel);
    if (hasError(*answer)) return hubError(*answer, options.channel);
    const bool shaped = options.command == control::statusCommand ? isStatus(*answer) : isClients(*answer);
    return shaped ? show(*answer, options) : badAnswerFrom(options.channel);
}

}  // namespace

int main(int count, char** arguments) {
    if (printVersionWhenAsked(count, arguments, "kelbrin-ctl")) return done;
    Options options;
    if (!parse(count, arguments, options)) {
        printUsage();
        return usage;
    }
    os::ChannelStatus status = os::ChannelStatus::failed;
    const auto client = control::ControlClient::connect(options.channel, &status);
    if (!client) return unusable(options.channel, status);
    if (!client->request(options.command)) return noHubAt(options.channel);
    if (options.command == control::traceCommand) return trace(*client, options.channel);
    return ask(*client, options);
}
