/*
 * Builds a message from command line options in three stages: lower the header fields, check every
 * field, then create the message and measure its text. Checks run before anything is created, so
 * only the final length check has a message to release. The caller owns the message it gets.
 */
#include "tools/send/compose.h"

#include "xpl/fieldRules.h"
#include "xpl/text.h"
#include "xpl/xplComms.h"

namespace {

// What a receiver's buffer holds: a longer datagram is dropped whole.
constexpr std::size_t maxMessageLength = xpl::xplComms::receiveBufferSize - 1;

// The rule functions return null for a good field and the text of the broken rule otherwise; this
// turns that into a bool and a fault naming the field.
bool kept(const char* rule, const std::string& field, std::string& fault) {
    if (rule == nullptr) return true;
    fault = field + ": " + rule;
    return false;
}

bool checkHeader(const std::string& type, const std::string& source, const std::string& target,
                 const std::string& schema, std::string& fault) {
    // The && chain stops at the first broken rule, so the fault names one field even when several
    // are wrong.
    return kept(xpl::msgTypeFault(type), "type", fault) && kept(xpl::sourceFault(source), "source", fault) &&
           kept(xpl::targetFault(target), "target", fault) && kept(xpl::schemaFault(schema), "schema", fault);
}

bool checkBody(const SendOptions& options, std::string& fault) {
    for (std::size_t at = 0; at < options.body.size(); ++at) {
        // Items count from 1 in the fault: the first is "body item 1".
        const std::string field = "body item " + std::to_string(at + 1);
        const auto& [name, value] = options.body[at];
        if (!kept(xpl::itemNameFault(name), field + " name", fault) ||
            !kept(xpl::valueFault(value), field + " value", fault)) {
            return false;
        }
    }
    return true;
}

}  // namespace

xpl::xplMsg* composeMessage(const SendOptions& options, const std::string& defaultSource, std::string& fault) {
    const std::string type = xpl::toLower(options.type);
    // A default source is lowered and checked just like a given one.
    const std::string source = xpl::toLower(options.source.empty() ? defaultSource : options.source);
    const std::string target = xpl::toLower(options.target);
    const std::string schema = xpl::toLower(options.schema);
    if (!checkHeader(type, source, target, schema, fault) || !checkBody(options, fault)) return nullptr;

    // For "sensor.basic" the dot is at 6, giving "sensor" and "basic".
    const std::size_t stop = schema.find('.');
    xpl::xplMsg* message = xpl::xplMsg::create(type, source, target, schema.substr(0, stop), schema.substr(stop + 1));
    // The values are at most 128 characters long, so none is split at the separator.
    for (const auto& [name, value] : options.body) message->addValue(name, value, ',');
    const char* text = nullptr;
    // Fields that each keep their rule can still add up to too much, so the finished text is
    // measured.
    if (static_cast<std::size_t>(message->getText(&text)) > maxMessageLength) {
        fault = "message: must be at most " + std::to_string(maxMessageLength) + " bytes long, with its body";
        message->release();
        return nullptr;
    }
    return message;
}
