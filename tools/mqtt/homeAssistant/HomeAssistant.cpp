#include "tools/mqtt/homeAssistant/HomeAssistant.h"

#include <nlohmann/json.hpp>

#include "host/Logger.h"
#include "host/numberArgument.h"
#include "tools/mqtt/homeAssistant/homeAssistantState.h"
#include "xpl/fieldRules.h"
#include "xpl/text.h"

namespace {

// Whether the entity is the one of these names, not another whose names reduce to its id.
bool isNamed(const Entity& entity, const std::string& source, const std::string& device, const std::string& type) {
    return entity.source == source && entity.device == device && entity.type == type;
}

bool hasSchema(const xpl::xplMsg& message, std::string_view schemaClass, std::string_view schemaType) {
    return message.getSchemaClass() == schemaClass && message.getSchemaType() == schemaType;
}

bool isHeartbeat(const xpl::xplMsg& message) {
    return hasSchema(message, "hbeat", "app") || hasSchema(message, "config", "app");
}

bool isGoodbye(const xpl::xplMsg& message) {
    return hasSchema(message, "hbeat", "end") || hasSchema(message, "config", "end");
}

// units, lowest and highest, those that the reading gives.
std::string attributesOf(const xpl::xplMsg& message) {
    nlohmann::ordered_json attributes = nlohmann::ordered_json::object();
    for (const char* name : {"units", "lowest", "highest"}) {
        if (message.findItem(name)) attributes[name] = valueOf(message, name);
    }
    return attributes.empty() ? "" : attributes.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Whether the text can be an xPL application's name as a message gives it, lowered: vendor,
// device and instance of 1 to 8, 8 and 16 characters. Anyone may publish an availability topic,
// and each one taken is an application followed.
bool namesSource(std::string_view text) {
    const std::size_t hyphen = text.find('-');
    const std::size_t stop = text.find('.', hyphen == std::string_view::npos ? 0 : hyphen);
    if (text.size() > HomeAssistant::longestSource || stop == std::string_view::npos || xpl::toLower(text) != text) return false;
    const std::size_t vendor = hyphen, device = stop - hyphen - 1, instance = text.size() - stop - 1;
    return vendor >= 1 && vendor <= xpl::maxVendorLength && device >= 1 && device <= xpl::maxDeviceLength &&
           instance >= 1 && instance <= xpl::maxInstanceLength;
}

}  // namespace

HomeAssistant::HomeAssistant(const MqttSettings& settings)
    : birthTopic(settings.birthTopic),
      entitySettings(settings.entities),
      configs(settings),
      availability(configs.topics(), entityLimit),
      x10(configs.topics()),
      ac(configs.topics()),
      security(configs.topics()),
      remotes(configs.topics()) {}

std::vector<Publication> HomeAssistant::take(const xpl::xplMsg& message, Clock::time_point now) {
    if (isHeartbeat(message)) {
        const auto interval = static_cast<std::uint32_t>(std::max(0, xpl::readNumber(message.getValue("interval", 0))));
        return availability.heard(message.getSource(), interval, now);
    }
    if (isGoodbye(message)) {
        if (auto offline = availability.ended(message.getSource())) return {std::move(*offline)};
        return {};
    }
    const bool reports = message.getMsgType() == "xpl-trig" || message.getMsgType() == "xpl-stat";
    if (reports && hasSchema(message, "sensor", "basic")) return takeReading(message, now);
    if (hasSchema(message, "x10", "basic") && message.getMsgType() == "xpl-cmnd" && message.getTarget() == "*") {
        return takeDevices(message, now, [&](const AdmitEntity& admit) { return remotes.takeX10(message, admit); });
    }
    if (hasSchema(message, "x10", "basic")) return takeDevices(message, now, [&](const AdmitEntity& admit) { return x10.take(message, admit); });
    if (hasSchema(message, "x10", "security")) {
        return takeDevices(message, now, [&](const AdmitEntity& admit) { return security.take(message, admit); });
    }
    if (hasSchema(message, "remote", "basic")) {
        return takeDevices(message, now, [&](const AdmitEntity& admit) { return remotes.takeKeys(message, admit); });
    }
    if (hasSchema(message, "ac", "basic")) return takeDevices(message, now, [&](const AdmitEntity& admit) { return ac.take(message, admit); });
    return {};
}

// The configs of the entities that a mapper meets first, then the states it gives them; any of
// these messages is a sign of life of its sender, a gateway's report or a controller's command.
std::vector<Publication> HomeAssistant::takeDevices(
    const xpl::xplMsg& message, Clock::time_point now,
    const std::function<std::vector<Publication>(const AdmitEntity&)>& map) {
    std::vector<Publication> publications;
    const AdmitEntity admit = [&](Entity entity) { return admitted(std::move(entity), publications); };
    std::vector<Publication> states = map(admit);
    if (auto online = availability.alive(message.getSource(), now)) publications.push_back(std::move(*online));
    for (Publication& state : states) publications.push_back(std::move(state));
    return publications;
}

const Entity* HomeAssistant::admitted(Entity entity, std::vector<Publication>& publications) {
    const std::string id = configs.uniqueId(entity);
    if (id.size() > longestId) {
        skip("an id longer than 200 characters", entity);
        return nullptr;
    }
    const auto known = entities.find(id);
    if (known == entities.end()) return announce(entity, publications) ? &entities.at(id) : nullptr;
    if (!isNamed(known->second, entity.source, entity.device, entity.type)) {
        skip("the id of another entity (names that differ only outside a-z, 0-9, _ and -)", entity);
        return nullptr;
    }
    if (addEventTypes(known->second, entity.eventTypes)) {
        publications.push_back(configs.entity(known->second, typesOfDevice.at({entity.source, entity.device}).size() > 1));
    }
    return &known->second;
}

// An event's types that are new to it, up to the most a remote has; true when there were any.
bool HomeAssistant::addEventTypes(Entity& shown, const std::vector<std::string>& types) const {
    bool added = false;
    for (const std::string& type : types) {
        if (shown.eventTypes.size() >= RemoteMapper::mostKeys) break;
        if (std::find(shown.eventTypes.begin(), shown.eventTypes.end(), type) != shown.eventTypes.end()) continue;
        shown.eventTypes.push_back(type);
        added = true;
    }
    return added;
}

// A reading is a sign of life: its entity is available before the application's next heartbeat.
std::vector<Publication> HomeAssistant::takeReading(const xpl::xplMsg& message, Clock::time_point now) {
    const std::string value = valueOf(message, "current");
    Entity entity{std::string(message.getSource()), valueOf(message, "device"), valueOf(message, "type"), {}};
    if (const char* fault = faultOf(entity, value)) {
        skip(fault, entity);
        return {};
    }
    entity.kind = entityKindOf(entity.type, valueOf(message, "units"));
    std::vector<Publication> publications;
    const bool announced = announce(entity, publications);
    if (auto online = availability.alive(entity.source, now)) publications.push_back(std::move(*online));
    // Past the limit of entities the states are bounded as the configs are: anyone on the network
    // can make new ones.
    if (!announced) return publications;
    const EntityKind& shown = kindShown(entity);
    if (!takesAsState(shown, value)) {
        ++tally.notNumbers;
        return publications;
    }
    const std::string state = configs.topics().state(entity.source, entity.device, entity.type);
    for (std::string each : statesOf(shown, value)) {
        if (fitForHomeAssistant(each)) ++tally.changedToFit;
        publications.push_back({state, std::move(each), true});
    }
    if (std::string attributes = attributesOf(message); !attributes.empty()) {
        publications.push_back({state + "/attributes", std::move(attributes), true});
    }
    return publications;
}

// Whether Home Assistant takes the value as the entity's state: a sensor with a unit or a state
// class wants a number, and counts anything else an error; the kind is the one first announced.
bool HomeAssistant::takesAsState(const EntityKind& kind, const std::string& value) const {
    const bool numeric = kind.component == "sensor" && !(kind.unit.empty() && kind.stateClass.empty());
    return !numeric || isDecimalNumber(value);
}

// The kind that Home Assistant was told of, which the first reading decided.
const EntityKind& HomeAssistant::kindShown(const Entity& entity) const {
    const auto announced = entities.find(configs.uniqueId(entity));
    return announced == entities.end() ? entity.kind : announced->second.kind;
}

// Why the reading names no entity that discovery can take, or null.
const char* HomeAssistant::faultOf(const Entity& entity, const std::string& value) const {
    if (entity.device.empty()) return "no device";
    if (entity.type.empty()) return "no type";
    if (value.empty()) return "no value (current)";
    const std::string id = configs.uniqueId(entity);
    if (id.size() > longestId) return "an id longer than 200 characters";
    const auto known = entities.find(id);
    if (known != entities.end() && !isNamed(known->second, entity.source, entity.device, entity.type)) {
        return "the id of another entity (names that differ only outside a-z, 0-9, _ and -)";
    }
    return nullptr;
}

// A new entity's config, and its siblings' again when their device now has several types: each is
// then named by device and type. False when the entity is past the limit, and not announced.
bool HomeAssistant::announce(const Entity& heard, std::vector<Publication>& publications) {
    const std::string id = configs.uniqueId(heard);
    if (entities.contains(id)) return true;
    const auto chosen = entitySettings.find(id);
    if (chosen != entitySettings.end() && chosen->second.hidden) return false;
    const Entity entity = chosen == entitySettings.end() ? heard : withSettings(heard, chosen->second);
    if (entities.size() >= entityLimit) {
        ++tally.unannounced;
        if (!limitReported) {
            limitReported = true;
            reportError("Home Assistant: " + std::to_string(entityLimit) +
                        " entities are announced; new ones are not, nor are their states published");
        }
        return false;
    }
    entities.emplace(id, entity);
    std::vector<std::string>& types = typesOfDevice[{entity.source, entity.device}];
    types.push_back(id);
    const bool namedWithType = types.size() > 1;
    for (const std::string& sibling : types) {
        if (sibling == id || types.size() == 2) publications.push_back(configs.entity(entities.at(sibling), namedWithType));
    }
    return true;
}

// What the user's settings change: an X10 or AC unit may be a switch, a sensor's kind any other.
Entity HomeAssistant::withSettings(Entity entity, const EntitySettings& chosen) {
    if (chosen.name) entity.name = *chosen.name;
    const bool unit = entity.kind.component == "light" || entity.kind.component == "switch";
    if (chosen.component && unit && entity.onOff) entity.kind.component = *chosen.component;
    if (chosen.gateway && unit && entity.onOff) entity.gateway = *chosen.gateway;
    if (chosen.offDelaySeconds && entity.kind.component == "binary_sensor") entity.offDelaySeconds = *chosen.offDelaySeconds;
    // Home Assistant's lights have no device class.
    if (chosen.deviceClass && entity.kind.component != "light") entity.kind.deviceClass = *chosen.deviceClass;
    if (entity.kind.component == "sensor") {
        if (chosen.unit) entity.kind.unit = *chosen.unit;
        if (chosen.stateClass) entity.kind.stateClass = *chosen.stateClass;
    }
    return entity;
}

// Empty configs on the topics of entities hidden, and of a unit's other component, so that Home
// Assistant forgets what an earlier run announced.
std::vector<Publication> HomeAssistant::removals() const {
    std::vector<Publication> publications;
    for (const auto& [id, chosen] : entitySettings) {
        for (const char* component : {"sensor", "binary_sensor", "switch", "light", "event"}) {
            const bool other = chosen.component && *chosen.component != component &&
                               (std::string(component) == "light" || std::string(component) == "switch");
            if (chosen.hidden || other) publications.push_back({configs.configTopic(component, id), "", true});
        }
    }
    return publications;
}

void HomeAssistant::skip(const char* fault, const Entity& entity) {
    ++tally.skipped;
    if (!faultsReported.insert(fault).second) return;
    reportError("Home Assistant: a message from " + entity.source + " names " + fault +
                ": it is counted and not shown (this is said once)");
}

std::vector<Publication> HomeAssistant::announceAll() const {
    std::vector<Publication> publications = removals();
    publications.push_back(configs.bridge());
    for (const auto& [id, entity] : entities) {
        publications.push_back(configs.entity(entity, typesOfDevice.at({entity.source, entity.device}).size() > 1));
    }
    return publications;
}

bool HomeAssistant::isBirth(const std::string& topic, const std::string& payload) const {
    return topic == birthTopic && payload == "online";
}

bool HomeAssistant::takeKeptAvailability(const std::string& topic, const std::string& payload, Clock::time_point now) {
    const SiteTopics& topics = configs.topics();
    if (!topics.isUnderAvailability(topic)) return false;
    std::string source;
    const bool interval = topics.readInterval(topic, source);
    if (!(interval || topics.readAvailability(topic, source)) || !namesSource(source)) {
        ++tally.refusedAvailability;
        lastRefusal = now;
        return true;
    }
    std::uint32_t minutes = 0;
    if (interval && readNumberArgument(payload, 0, xpl::maxHeartbeatInterval, minutes)) {
        availability.keptInterval(source, minutes, now);
    } else if (!interval && payload == "online") {
        availability.alive(source, now);
    }
    return true;
}

// Said once, when the broker has handed on what it keeps: a second after the last refusal.
void HomeAssistant::reportRefusedAvailability(Clock::time_point now) {
    if (refusalReported || tally.refusedAvailability == 0 || now - lastRefusal < std::chrono::seconds(1)) return;
    refusalReported = true;
    reportError("Home Assistant: " + std::to_string(tally.refusedAvailability) +
                " availability topics on the broker name no xPL application (vendor-device.instance, at most " +
                std::to_string(longestSource) + " characters) and are not followed (said once; counted in the last line)");
}

bool HomeAssistant::isCommandTopic(const std::string& topic) const {
    const std::string filter = configs.topics().commandFilter();
    return topic.starts_with(filter.substr(0, filter.size() - 1));
}

bool HomeAssistant::command(const std::string& topic, const std::string& payload, std::vector<xpl::MessageParts>& messages,
                            std::vector<Publication>& states, std::string& fault) {
    std::string source, device, type;
    bool brightness = false;
    if (configs.topics().readCommand(topic, source, device, type, brightness) && (type == "x10" || type == "ac")) {
        const auto known = entities.find(configs.uniqueId({source, device, type, {}}));
        if (known == entities.end() || !isNamed(known->second, source, device, type)) {
            fault = "no light or switch of that name is announced";
            return false;
        }
        const LightCommand asked{brightness, payload};
        return type == "x10" ? x10.command(known->second, asked, messages, states, fault)
                             : ac.command(known->second, asked, messages, states, fault);
    }
    xpl::MessageParts parts;
    if (!commandParts(topic, payload, parts, fault)) return false;
    messages.push_back(std::move(parts));
    return true;
}

bool HomeAssistant::commandParts(const std::string& topic, const std::string& payload, xpl::MessageParts& parts,
                                 std::string& fault) const {
    std::string target, device;
    if (!configs.topics().readCommand(topic, target, device)) {
        fault = "not <source>/<device>/output";
        return false;
    }
    if (payload != "high" && payload != "low") {
        fault = "the payload must be high or low";
        return false;
    }
    parts.type = "xpl-cmnd";
    parts.target = target;
    parts.schema = "control.basic";
    parts.body = {{"device", device}, {"type", "output"}, {"current", payload}};
    return true;
}
