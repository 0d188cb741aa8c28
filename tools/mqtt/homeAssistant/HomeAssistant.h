#pragma once
// What Home Assistant learns of the site through MQTT discovery: an entity for each device and
// type that the xPL applications report in sensor.basic messages, and for each light, switch,
// sensor and remote of the x10, ac, security and remote schemas (each schema's mapper makes
// them), their states, whether each application is there, and the commands sent back.

#include <chrono>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/mqtt/homeAssistant/Availability.h"
#include "tools/mqtt/Publication.h"
#include "tools/mqtt/homeAssistant/acMapper.h"
#include "tools/mqtt/homeAssistant/discoveryConfig.h"
#include "tools/mqtt/homeAssistant/remoteMapper.h"
#include "tools/mqtt/homeAssistant/securityMapper.h"
#include "tools/mqtt/homeAssistant/x10Mapper.h"
#include "tools/mqtt/settings.h"
#include "xpl/compose.h"
#include "xpl/xplMsg.h"

class HomeAssistant {
public:
    using Clock = std::chrono::steady_clock;
    // Entities announced, and applications followed, in one run.
    static constexpr std::size_t entityLimit = 10'000;
    // Home Assistant makes entity ids of object ids, and takes none longer than 255 bytes.
    static constexpr std::size_t longestId = 200;
    // The longest xPL source: vendor-device.instance.
    static constexpr std::size_t longestSource = 34;

    struct Counts {
        std::uint64_t skipped = 0;      // readings that name no entity
        std::uint64_t unannounced = 0;  // readings of entities past the limit
        std::uint64_t notNumbers = 0;   // readings of numeric entities whose value is no number
        std::uint64_t changedToFit = 0; // states made UTF-8 or cut to what Home Assistant keeps
        std::uint64_t refusedAvailability = 0;  // availability topics on the broker that name no source
    };

    explicit HomeAssistant(const MqttSettings& settings);

    // What a message of the local network tells: a state, a new entity's config, an
    // application's availability.
    std::vector<Publication> take(const xpl::xplMsg& message, Clock::time_point now);
    // Every config of this run: at the start, and whenever Home Assistant has started again.
    std::vector<Publication> announceAll() const;
    // offline for every application whose heartbeats stopped.
    std::vector<Publication> expire(Clock::time_point now) { return availability.expire(now); }

    // Home Assistant's birth message, which asks for every config again.
    bool isBirth(const std::string& topic, const std::string& payload) const;
    bool isCommandTopic(const std::string& topic) const;
    // An application's availability or interval that the broker kept from an earlier run: one
    // said online is followed as if just heard, with its interval, so that it goes offline in its
    // time if it is gone. A topic whose level names no xPL source is refused and counted. False
    // when the topic is no availability topic of the site.
    bool takeKeptAvailability(const std::string& topic, const std::string& payload, Clock::time_point now);
    // How many kept availability topics were refused, said once when they stop coming.
    void reportRefusedAvailability(Clock::time_point now);
    // The messages that a payload on a command topic asks for, and the states it gives a unit
    // that its gateway may not report; false with a fault.
    bool command(const std::string& topic, const std::string& payload, std::vector<xpl::MessageParts>& messages,
                 std::vector<Publication>& states, std::string& fault);
    // The control.basic command that a payload on an output's command topic asks for; false with a fault.
    bool commandParts(const std::string& topic, const std::string& payload, xpl::MessageParts& parts,
                      std::string& fault) const;
    const Counts& counts() const { return tally; }

private:
    std::vector<Publication> takeReading(const xpl::xplMsg& message, Clock::time_point now);
    std::vector<Publication> takeDevices(const xpl::xplMsg& message, Clock::time_point now,
                                         const std::function<std::vector<Publication>(const AdmitEntity&)>& map);
    const Entity* admitted(Entity entity, std::vector<Publication>& publications);
    bool addEventTypes(Entity& shown, const std::vector<std::string>& types) const;
    const char* faultOf(const Entity& entity, const std::string& value) const;
    const EntityKind& kindShown(const Entity& entity) const;
    bool takesAsState(const EntityKind& kind, const std::string& value) const;
    bool announce(const Entity& heard, std::vector<Publication>& publications);
    static Entity withSettings(Entity entity, const EntitySettings& chosen);
    std::vector<Publication> removals() const;
    void skip(const char* fault, const Entity& entity);

    const std::string birthTopic;
    const std::map<std::string, EntitySettings> entitySettings;
    const DiscoveryConfigs configs;
    Availability availability;
    // The entities announced, by unique id.
    std::map<std::string, Entity> entities;
    // The unique ids of the types that each application reports for each device.
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> typesOfDevice;
    std::set<std::string> faultsReported;
    bool limitReported = false;
    bool refusalReported = false;
    Clock::time_point lastRefusal;
    Counts tally;
    X10Mapper x10;
    AcMapper ac;
    SecurityMapper security;
    RemoteMapper remotes;
};
