#pragma once
// The program's side of the control channel: one request, then the hub's answer line by line.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "os/localChannel.h"

namespace control {

class ControlClient {
public:
    // Connected to the channel of that name, or null with the status saying why.
    static std::unique_ptr<ControlClient> connect(const std::string& channelName, os::ChannelStatus* status);

    bool request(std::string_view command);
    // The next line of the answer as JSON, a discarded value when the line is not JSON (no shape
    // of an answer matches it); none at its end or when nothing came within the time.
    std::optional<nlohmann::json> nextLine(std::uint32_t timeoutMilliseconds);

private:
    explicit ControlClient(std::unique_ptr<os::LocalConnection> connection) : channel(std::move(connection)) {}

    std::unique_ptr<os::LocalConnection> channel;
    std::string received;
};

}  // namespace control
