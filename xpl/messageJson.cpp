/*
 * Writes a message as JSON and reads a JSON object back into the parts a message is composed from.
 * On the way in, the keys, hop, values and schema are checked before any field is read; the fields
 * are then taken in turn up to the first fault. Only the JSON kinds are checked here, not whether
 * an address or schema is well formed. Parts read before a fault stay filled in, so the parts
 * count only when the result is true.
 */
#include "xpl/messageJson.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace xpl {

namespace {

// A missing key succeeds and leaves text as it was, so a default already in the parts stands; a
// JSON null is present but no string, and fails.
bool readText(const nlohmann::json& object, const char* key, std::string& text, std::string& fault) {
    const auto found = object.find(key);
    if (found == object.end()) return true;
    if (!found->is_string()) {
        fault = std::string(key) + ": must be a string";
        return false;
    }
    text = found->get<std::string>();
    return true;
}

// MQTT software sends numbers and truth values as they are: they stand in the message as JSON
// writes them (21, 21.5, true).
bool isScalar(const nlohmann::json& value) { return value.is_string() || value.is_number() || value.is_boolean(); }

// A string is taken by get, as dump would keep its quotes: "on" gives on, while 21.5 and true are
// dumped as they stand.
std::string scalarText(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

bool readItem(const nlohmann::json& item, std::size_t position, MessageParts& parts, std::string& fault) {
    const auto name = item.is_object() ? item.find("name") : item.end();
    const auto value = item.is_object() ? item.find("value") : item.end();
    // The object test comes first and the end tests precede any use of name or value. With both
    // keys found, a size of 2 means there is no third.
    if (!item.is_object() || item.size() != 2 || name == item.end() || value == item.end() || !name->is_string() ||
        !isScalar(*value)) {
        fault = "body item " + std::to_string(position) +
                ": must be {\"name\": string, \"value\": string, number or true/false}";
        return false;
    }
    parts.body.emplace_back(name->get<std::string>(), scalarText(*value));
    return true;
}

bool readBody(const nlohmann::json& object, MessageParts& parts, std::string& fault) {
    const auto body = object.find("body");
    if (body == object.end()) return true;
    if (!body->is_array()) {
        fault = "body: must be an array";
        return false;
    }
    // Items are appended in array order, repeated names included. The fault counts from 1, so a
    // bad first element is reported as body item 1.
    for (std::size_t at = 0; at < body->size(); ++at) {
        if (!readItem((*body)[at], at + 1, parts, fault)) return false;
    }
    return true;
}

bool hasOnlyKnownKeys(const nlohmann::json& object, std::string& fault) {
    static constexpr const char* known[] = {"type", "hop", "source", "target", "schema", "body", "values"};
    for (const auto& [key, value] : object.items()) {
        if (std::find(std::begin(known), std::end(known), key) == std::end(known)) {
            // The key is anyone's text: escaped, it cannot break the log line it is reported in.
            fault = "unknown key " + nlohmann::json(key).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
            return false;
        }
    }
    return true;
}

}  // namespace

nlohmann::ordered_json messageToJson(const xplMsg& message) {
    const MessageParts parts = partsOf(message);
    // Started as an empty array and object, so a message without items gives [] and {} rather than
    // null.
    nlohmann::ordered_json body = nlohmann::ordered_json::array();
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    for (const auto& [name, value] : parts.body) {
        body.push_back({{"name", name}, {"value", value}});
        // A repeated name overwrites its value but keeps its first place: device=a1, command=on,
        // device=a2 gives {"device": "a2", "command": "on"}.
        values[name] = value;
    }
    return {{"type", parts.type}, {"hop", message.getHop()}, {"source", parts.source}, {"target", parts.target},
            {"schema", parts.schema}, {"body", body}, {"values", values}};
}

bool partsFromJson(const nlohmann::json& object, MessageParts& parts, std::string& fault) {
    if (!object.is_object()) {
        fault = "must be a JSON object";
        return false;
    }
    if (!hasOnlyKnownKeys(object, fault)) return false;
    const auto hop = object.find("hop");
    // The kind of number decides, not its value: 3 passes, 3.0 and "3" do not.
    if (hop != object.end() && !hop->is_number_integer()) {
        fault = "hop: must be a whole number";
        return false;
    }
    const auto values = object.find("values");
    // values repeats what body says, for templates: a message taken from the JSON topic may keep it,
    // but alone it would lose the order and the repeated names.
    if (values != object.end() && (!values->is_object() || object.find("body") == object.end())) {
        fault = "values: is taken only beside body, which gives the message its items";
        return false;
    }
    // Asked for here because readText takes a missing key as success.
    if (object.find("schema") == object.end()) {
        fault = "schema: is required";
        return false;
    }
    return readText(object, "type", parts.type, fault) && readText(object, "source", parts.source, fault) &&
           readText(object, "target", parts.target, fault) && readText(object, "schema", parts.schema, fault) &&
           readBody(object, parts, fault);
}

}  // namespace xpl
