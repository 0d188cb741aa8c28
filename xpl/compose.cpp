/*
 * Builds a message from loose parts and takes one apart again. composeMessage lowers the header
 * parts, checks header and body against the field rules, and only then creates the message, whose
 * finished text is measured last. The first broken rule ends the work with its fault and no
 * message. partsOf goes the other way and flattens the items into one pair per value.
 */
#include "xpl/compose.h"

#include "xpl/fieldRules.h"
#include "xpl/text.h"
#include "xpl/xplComms.h"

namespace xpl {

namespace {

// What a receiver's buffer holds: a longer datagram is dropped whole.
constexpr std::size_t maxMessageLength = xplComms::receiveBufferSize - 1;

// A null rule means that the field is in order. The callers chain these tests so that the first
// failure stops them, which leaves fault with the first broken rule.
bool kept(const char* rule, const std::string& field, std::string& fault) {
    if (rule == nullptr) return true;
    fault = field + ": " + rule;
    return false;
}

bool checkHeader(const std::string& type, const std::string& source, const std::string& target,
                 const std::string& schema, std::string& fault) {
    return kept(msgTypeFault(type), "type", fault) && kept(sourceFault(source), "source", fault) &&
           kept(targetFault(target), "target", fault) && kept(schemaFault(schema), "schema", fault);
}

bool checkBody(const std::string& schema, const MessageParts& parts, std::string& fault) {
    for (std::size_t at = 0; at < parts.body.size(); ++at) {
        // Items are counted from 1 for the reader, so a bad name in the second pair is reported as
        // "body item 2 name".
        const std::string field = "body item " + std::to_string(at + 1);
        const auto& [name, value] = parts.body[at];
        if (!kept(itemNameFault(name), field + " name", fault) ||
            !kept(bodyValueFault(schema, name, value), field + " value", fault)) {
            return false;
        }
    }
    return true;
}

}  // namespace

xplMsg* composeMessage(const MessageParts& parts, const std::string& defaultSource, std::string& fault) {
    const std::string type = toLower(parts.type);
    // The default source is lowered and checked just like one that was given.
    const std::string source = toLower(parts.source.empty() ? defaultSource : parts.source);
    const std::string target = toLower(parts.target);
    const std::string schema = toLower(parts.schema);
    if (!checkHeader(type, source, target, schema, fault) || !checkBody(schema, parts, fault)) return nullptr;

    // Split at the first dot, so hbeat.basic becomes the class hbeat and the type basic.
    const std::size_t stop = schema.find('.');
    xplMsg* message = xplMsg::create(type, source, target, schema.substr(0, stop), schema.substr(stop + 1));
    // The values are at most 128 characters long, so none is split at the separator.
    for (const auto& [name, value] : parts.body) message->addValue(name, value, ',');
    const char* text = nullptr;
    // The length is known only once the text is built. A message that is too long is released
    // here, as the caller gets null and has nothing to release; one that is returned is the
    // caller's to release.
    if (static_cast<std::size_t>(message->getText(&text)) > maxMessageLength) {
        fault = "message: must be at most " + std::to_string(maxMessageLength) + " bytes long, with its body";
        message->release();
        return nullptr;
    }
    return message;
}

MessageParts partsOf(const xplMsg& message) {
    MessageParts parts{std::string(message.getMsgType()), std::string(message.getSource()),
                       std::string(message.getTarget()),
                       std::string(message.getSchemaClass()) + "." + std::string(message.getSchemaType()), {}};
    for (std::size_t at = 0; at < message.getItemCount(); ++at) {
        const xplMsgItem& item = message.getItem(at);
        // An item x with the values a and b becomes the pairs x=a and x=b, and an item without
        // values leaves no pair.
        for (const std::string& value : item.getValues()) parts.body.emplace_back(item.getName(), value);
    }
    return parts;
}

}  // namespace xpl
