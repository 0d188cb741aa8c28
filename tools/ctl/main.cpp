// kelbrin-ctl: asks the running hub about itself over its control channel.

#include <cstdio>
#include <string>
#include <variant>

#include "control/ControlClient.h"
#include "control/channelReason.h"
#include "control/protocol.h"
#include "os/clock.h"
#include "os/console.h"
#include "tools/ctl/answerShape.h"
#include "tools/ctl/exposition.h"
#include "tools/ctl/httpAnswer.h"
#include "tools/ctl/metrics.h"
#include "tools/ctl/options.h"
#include "tools/ctl/outputFile.h"
#include "tools/ctl/report.h"
#include "tools/ctl/serviceHub.h"
#include "xpl/text.h"
#include "xpl/xplUDP.h"

namespace {

enum ExitCode { done = 0, noHub = 1, usage = 2, refused = 3, notWritten = 4 };

constexpr std::uint32_t answerMilliseconds = 10'000;

int noHubAt(const std::string& channel) {
    std::fprintf(stderr, "kelbrin-ctl: no hub answers on %s\n", channel.c_str());
    return noHub;
}

int refusedAt(const std::string& channel) {
    std::fprintf(stderr, "kelbrin-ctl: access to %s refused\n", channel.c_str());
    return refused;
}

// No hub on this user's own channel while the service's is there: kelbrin-ctl runs without the
// rights to ask the service.
int serviceHubAt(const std::string& channel, const std::string& serviceChannel) {
    std::fprintf(stderr, "kelbrin-ctl: no hub answers on %s; a hub runs as root on %s: use sudo kelbrin-ctl\n",
                 channel.c_str(), serviceChannel.c_str());
    return refused;
}

// No connection: refused by the hub, by kelbrin-ctl itself for a reason it names, or no hub.
int unusable(const std::string& channel, bool ownChannel, os::ChannelStatus status) {
    if (status == os::ChannelStatus::accessDenied) return refusedAt(channel);
    if (const std::string reason = control::channelReason(status); !reason.empty()) {
        std::fprintf(stderr, "kelbrin-ctl: refusing the channel %s: %s\n", channel.c_str(), reason.c_str());
        return refused;
    }
    const std::string serviceChannel = os::serviceHubChannelName(xpl::xplUDP::xplPort);
    if (ownChannel && sudoWouldHelp(channel, serviceChannel, os::runsAsServiceUser())) {
        return serviceHubAt(channel, serviceChannel);
    }
    return noHubAt(channel);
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
    const std::string stamp = localTimeOfDay(os::systemTime());
    if (line.contains("line")) std::fputs(traceText(line["line"].get<std::string>(), stamp).c_str(), stdout);
    if (line.contains("lost")) {
        std::printf("%s (%llu trace lines lost)\n", stamp.c_str(), line["lost"].get<unsigned long long>());
    }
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
int show(const nlohmann::json& answer, const CtlOptions& options) {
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

// A user whose own channel has no hub asks the service's hub, which serves the group kelbrin too:
// a member needs no sudo.
std::unique_ptr<control::ControlClient> connectToHub(CtlOptions& options, bool ownChannel, os::ChannelStatus* status) {
    auto client = control::ControlClient::connect(options.channel, status);
    const std::string serviceChannel = os::serviceHubChannelName(xpl::xplUDP::xplPort);
    if (client || !ownChannel || *status != os::ChannelStatus::notFound || serviceChannel == options.channel) {
        return client;
    }
    os::ChannelStatus serviceStatus = os::ChannelStatus::failed;
    auto service = control::ControlClient::connect(serviceChannel, &serviceStatus);
    if (service) options.channel = serviceChannel;
    return service;
}

// A connection to the hub that took the request, or the exit code that says why there is none.
std::variant<std::unique_ptr<control::ControlClient>, int> requested(const std::string& command, CtlOptions& options,
                                                                     bool ownChannel) {
    os::ChannelStatus status = os::ChannelStatus::failed;
    auto client = connectToHub(options, ownChannel, &status);
    if (!client) return unusable(options.channel, ownChannel, status);
    if (!client->request(command)) return noHubAt(options.channel);
    return client;
}

// The hub's answer to status or clients, of its form, or the exit code that says why there is none.
std::variant<nlohmann::json, int> answerTo(const std::string& command, CtlOptions& options, bool ownChannel) {
    auto connection = requested(command, options, ownChannel);
    if (const int* exitCode = std::get_if<int>(&connection)) return *exitCode;
    const auto answer = std::get<0>(connection)->nextLine(answerMilliseconds);
    if (!answer) return noHubAt(options.channel);
    if (hasError(*answer)) return hubError(*answer, options.channel);
    const bool shaped = command == control::statusCommand ? isStatus(*answer) : isClients(*answer);
    if (!shaped) return badAnswerFrom(options.channel);
    return *answer;
}

// The metrics from the hub's two answers, or the exit code of the first that failed.
std::variant<std::string, int> metricsFromHub(CtlOptions& options, bool ownChannel) {
    const auto status = answerTo(control::statusCommand, options, ownChannel);
    if (const int* exitCode = std::get_if<int>(&status)) return *exitCode;
    const auto clients = answerTo(control::clientsCommand, options, ownChannel);
    if (const int* exitCode = std::get_if<int>(&clients)) return *exitCode;
    try {
        return metricsText(std::get<0>(status), std::get<0>(clients));
    } catch (const nlohmann::json::exception&) {
        return badAnswerFrom(options.channel);
    }
}

void writeOut(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// One request on standard input; the hub is asked only when the metrics are what it asks for.
// Whatever the hub answered, the exchange is done once answered: the status says the rest.
int answerHttp(CtlOptions& options, bool ownChannel) {
    os::writeStandardOutputAsBytes();
    const RequestHead head = readRequestHead(stdin);
    if (head.outcome == RequestHead::Outcome::empty) return done;
    if (head.outcome != RequestHead::Outcome::complete) {
        writeOut(refusalResponse(head.outcome == RequestHead::Outcome::tooLong ? 431 : 400));
        return done;
    }
    const Verdict verdict = judgeRequest(head.text);
    if (verdict.status != 200) {
        writeOut(refusalResponse(verdict.status, verdict.withBody));
        return done;
    }
    const auto metrics = metricsFromHub(options, ownChannel);
    const std::string* text = std::get_if<std::string>(&metrics);
    writeOut(text ? httpResponse(200, expositionContentType, *text, verdict.withBody) : refusalResponse(503, verdict.withBody));
    return done;
}

int metrics(CtlOptions& options, bool ownChannel) {
    if (options.http) return answerHttp(options, ownChannel);
    const auto text = metricsFromHub(options, ownChannel);
    if (const int* exitCode = std::get_if<int>(&text)) return *exitCode;
    if (options.output.empty()) {
        os::writeStandardOutputAsBytes();
        writeOut(std::get<0>(text));
        return done;
    }
    if (const std::string error = replaceFile(options.output, std::get<0>(text)); !error.empty()) {
        std::fprintf(stderr, "kelbrin-ctl: cannot write %s: %s\n", options.output.c_str(), error.c_str());
        return notWritten;
    }
    return done;
}

}  // namespace

int main(int count, char** arguments) {
    CtlOptions options;
    const CommandLine commandLine = parseCtlOptions({arguments + 1, arguments + count}, options);
    if (const auto exitCode = answerCommandLine(commandLine, "kelbrin-ctl", usage)) return *exitCode;
    const bool ownChannel = options.channel.empty();
    if (ownChannel) options.channel = os::hubChannelName(xpl::xplUDP::xplPort);
    if (options.command == metricsCommand) return metrics(options, ownChannel);
    if (options.command == control::traceCommand) {
        auto connection = requested(options.command, options, ownChannel);
        if (const int* exitCode = std::get_if<int>(&connection)) return *exitCode;
        return trace(*std::get<0>(connection), options.channel);
    }
    const auto answer = answerTo(options.command, options, ownChannel);
    if (const int* exitCode = std::get_if<int>(&answer)) return *exitCode;
    return show(std::get<0>(answer), options);
}
