/*
 * Turns a broker payload into a new message or a null with a fault. Both functions reduce the
 * payload to message parts and hand these to the same composer, so raw text and JSON meet the same
 * checks.
 */
#include "tools/mqtt/injection.h"

#include <nlohmann/json.hpp>

#include "xpl/compose.h"
#include "xpl/messageJson.h"
#include "xpl/xplComms.h"

xpl::xplMsg* relayedMessage(std::string_view payload, std::string& fault, bool& pastHopLimit) {
    pastHopLimit = false;
    fault = "not an xPL message";
    // The parser gets a C string, which ends at the first NUL, so text behind one would go
    // unnoticed.
    if (payload.size() >= xpl::xplComms::receiveBufferSize || payload.find('\0') != std::string_view::npos) {
        return nullptr;
    }
    xpl::xplMsg* received = xpl::xplMsg::parse(std::string(payload).c_str());
    if (!received) return nullptr;
    const std::uint32_t hop = received->getHop();
    const xpl::MessageParts parts = xpl::partsOf(*received);
    received->release();
    // A message that arrives with maxHop is refused; one with maxHop - 1 leaves with maxHop.
    if (hop >= maxHop) {
        pastHopLimit = true;
        fault = "hop count " + std::to_string(hop) + " would pass " + std::to_string(maxHop);
        return nullptr;
    }
    xpl::xplMsg* relayed = xpl::composeMessage(parts, "", fault);
    if (relayed) relayed->setHop(hop + 1);
    return relayed;
}

xpl::xplMsg* sentMessage(std::string_view payload, const std::string& ownSource, std::string& fault) {
    // The false makes bad JSON a discarded value instead of an exception.
    const nlohmann::json object = nlohmann::json::parse(payload, nullptr, false);
    if (object.is_discarded()) {
        fault = "not JSON";
        return nullptr;
    }
    xpl::MessageParts parts;
    if (!xpl::partsFromJson(object, parts, fault)) return nullptr;
    return xpl::composeMessage(parts, ownSource, fault);
}
