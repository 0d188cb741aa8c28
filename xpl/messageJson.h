#pragma once
// The JSON form of an xPL message, which kelbrin-watch shows and kelbrin-mqtt publishes and takes:
//   {"type": "xpl-trig", "hop": 1, "source": "acme-lamp.den", "target": "*", "schema": "x10.basic",
//    "body": [{"name": "device", "value": "a1"}, {"name": "command", "value": "on"}],
//    "values": {"device": "a1", "command": "on"}}
// The body is an array so that its items keep their order and a name may come back; values maps
// each name to its value (the last, where a name comes back), for templates.

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "xpl/compose.h"
#include "xpl/xplMsg.h"

namespace xpl {

// The keys in the message's own order, as a reader of the message text meets them.
nlohmann::ordered_json messageToJson(const xplMsg& message);

// The parts that a JSON object of that form gives; type, source and target may be left out for
// their defaults, and hop is taken but not used, as a message starts at hop 1, nor is values
// (beside body only). A body value may be a number or true/false, written as JSON writes it.
// False with a one-line fault for anything else: no object, an unknown key, a field of the wrong
// kind.
bool partsFromJson(const nlohmann::json& object, MessageParts& parts, std::string& fault);

}  // namespace xpl
