#pragma once
// The site's hub as a device of its own in Home Assistant, "Kelbrin hub <site>": the clients it
// serves, the messages it relayed, the copies that failed and its version, as its control channel
// reports them once a minute, and the bridge's connections to the xPL network and to the broker.
// A state is published only when it changed. Until the hub's channel answers, none of it is shown:
// the bridge's own entity alone.

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/mqtt/Publication.h"
#include "tools/mqtt/settings.h"

class HubDevice {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto readInterval = std::chrono::minutes(1);
    // The hub's status answer, or none with the reason it could not be read.
    using StatusReader = std::function<std::optional<nlohmann::json>(std::string& fault)>;

    HubDevice(const MqttSettings& settings, StatusReader reader);

    // The configs, once the hub's channel has answered; none before.
    std::vector<Publication> announceAll() const;
    // Once a minute from the first call the hub's status, with the configs the first time it
    // answers; then the xPL connection whenever it changed.
    std::vector<Publication> update(Clock::time_point now, bool xplConnected);
    // Once: why the channel could not be read, the first time it could not.
    std::optional<std::string> takeFault();

private:
    void read(std::vector<Publication>& publications);
    Publication config(const char* component, const char* key, nlohmann::ordered_json fields) const;

    const std::string discoveryPrefix;
    const std::string site;
    const std::string nodeId;  // the bridge's device
    const std::string root;    // <prefix>/<site>/hub/
    const std::string siteStatus;
    StatusReader readStatus;
    std::optional<Clock::time_point> nextRead;
    std::optional<bool> xplShown;
    std::string stateShown;
    bool hubAnswered = false;
    std::string fault;
    bool faultTold = false;
};
