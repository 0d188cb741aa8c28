// kelbrin-ctl: asks the running hub about itself over its control channel.

#include <cstdio>
#include <string>

#include "control/ControlClient.h"
#include "control/channelReason.h"
#include "control/protocol.h"
#include "os/clock.h"
#include "tools/ctl/answerShape.h"
#include "tools/ctl/options.h"
#include "tools/ctl/report.h"
#include "tools/ctl/serviceHub.h"
#include "xpl/text.h"
#include "xpl/xplUDP.h"

namespace {

enum ExitCode { done = 0, noHub = 1, usage = 2, refused = 3 };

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

int ask(control::ControlClient& client, const CtlOptions& options) {
    const auto answer = client.nextLine(answerMilliseconds);
    if (!answer) return noHubAt(options.channel);
    if (hasError(*answer)) return hubError(*answer, options.channel);
    const bool shaped = options.command == control::statusCommand ? isStatus(*answer) : isClients(*answer);
    return shaped ? show(*answer, options) : badAnswerFrom(options.channel);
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

}  // namespace

int main(int count, char** arguments) {
    CtlOptions options;
    const CommandLine commandLine = parseCtlOptions({arguments + 1, arguments + count}, options);
    if (const auto exitCode = answerCommandLine(commandLine, "kelbrin-ctl", usage)) return *exitCode;
    const bool ownChannel = options.channel.empty();
    if (ownChannel) options.channel = os::hubChannelName(xpl::xplUDP::xplPort);
    os::ChannelStatus status = os::ChannelStatus::failed;
    const auto client = connectToHub(options, ownChannel, &status);
    if (!client) return unusable(options.channel, ownChannel, status);
    if (!client->request(options.command)) return noHubAt(options.channel);
    if (options.command == control::traceCommand) return trace(*client, options.channel);
    return ask(*client, options);
}
