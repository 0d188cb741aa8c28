/*
 * Fetches a hub's status as JSON, from the user's own control channel first and the service's
 * second. Each attempt connects, sends one request and waits for one line, and yields either the
 * answer or a one-line fault. The channel status left by the connection attempt, not the fault
 * text, decides whether the second channel is tried and whose fault is reported.
 */
#include "tools/mqtt/homeAssistant/hubStatus.h"

#include "control/ControlClient.h"
#include "control/channelReason.h"
#include "control/protocol.h"
#include "xpl/xplUDP.h"

namespace {

// Short: the bridge's loop waits for it, and a hub answers at once.
constexpr std::uint32_t answerMilliseconds = 2000;

std::string unusableReason(const std::string& channel, os::ChannelStatus status) {
    if (status == os::ChannelStatus::accessDenied) return "access to " + channel + " refused";
    if (const std::string reason = control::channelReason(status); !reason.empty()) {
        return "refusing the channel " + channel + ": " + reason;
    }
    return "no hub answers on " + channel;
}

std::optional<nlohmann::json> statusOn(const std::string& channel, os::ChannelStatus& status, std::string& fault) {
    const auto client = control::ControlClient::connect(channel, &status);
    if (!client) {
        fault = unusableReason(channel, status);
        return std::nullopt;
    }
    const auto answer = client->request(control::statusCommand) ? client->nextLine(answerMilliseconds) : std::nullopt;
    if (!answer) {
        fault = "no hub answers on " + channel;
    } else if (answer->is_object() && answer->contains("error") && (*answer)["error"] == control::refusedError) {
        // Worded like a denied connection, so a refusal reads the same whether the channel or the
        // hub behind it refuses.
        fault = "access to " + channel + " refused";
    } else if (!answer->is_object() || !answer->contains("version")) {
        fault = "bad answer from the hub on " + channel;
    } else {
        return answer;
    }
    return std::nullopt;
}

}  // namespace

std::optional<nlohmann::json> readHubStatus(std::string& fault) {
    const std::string own = os::hubChannelName(xpl::xplUDP::xplPort);
    // Starts as failed, not notFound: only a connection attempt that itself reports notFound may
    // lead on to the service's channel.
    os::ChannelStatus status = os::ChannelStatus::failed;
    auto answer = statusOn(own, status, fault);
    const std::string service = os::serviceHubChannelName(xpl::xplUDP::xplPort);
    if (answer || status != os::ChannelStatus::notFound || service == own) return answer;
    // No hub on the own channel: that is the fault, unless the service's hub refuses the bridge.
    std::string serviceFault;
    answer = statusOn(service, status, serviceFault);
    if (!answer && status != os::ChannelStatus::notFound) fault = serviceFault;
    // An answer from the service's channel leaves the first attempt's text in fault, so callers
    // must test the result and not the fault.
    return answer;
}
