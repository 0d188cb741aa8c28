/*
 * Sends a one-line command over the local channel and hands out the answer one line per call,
 * keeping surplus bytes in received for the next.
 */
#include "control/ControlClient.h"

namespace control {

std::unique_ptr<ControlClient> ControlClient::connect(const std::string& channelName, os::ChannelStatus* status) {
    auto connection = os::connectLocal(channelName, status);
    if (!connection) return nullptr;
    return std::unique_ptr<ControlClient>(new ControlClient(std::move(connection)));
}

bool ControlClient::request(std::string_view command) { return channel->send(std::string(command) + "\n"); }

std::optional<nlohmann::json> ControlClient::nextLine(std::uint32_t timeoutMilliseconds) {
    auto end = received.find('\n');
    while (end == std::string::npos) {
        char buffer[4096];
        // The time limit starts anew for each read; when one brings nothing, a partial line stays
        // in received, so a later call can finish it.
        const int count = channel->receive(buffer, sizeof buffer, timeoutMilliseconds);
        if (count <= 0) return std::nullopt;
        received.append(buffer, static_cast<std::size_t>(count));
        end = received.find('\n');
    }
    const std::string line = received.substr(0, end);
    received.erase(0, end + 1);
    return nlohmann::json::parse(line, nullptr, false);
}

}  // namespace control
