/*
 * Builds the probe's messages as wire text and reads received bytes back into a ProbeMessage. The
 * builders share composed, and the reader tells messages apart by the same schema constants that
 * the builders use.
 */
#include "tests/systemd/probeMessages.h"

#include <stdexcept>

#include "xpl/compose.h"
#include "xpl/text.h"

namespace {

constexpr const char* numberedSchema = "restart.count";
constexpr const char* endSchema = "restart.end";

std::string composed(const xpl::MessageParts& parts) {
    std::string fault;
    xpl::xplMsg* message = xpl::composeMessage(parts, "acme-probe.restart", fault);
    if (message == nullptr) throw std::logic_error("probe message refused: " + fault);
    const char* text = nullptr;
    const std::int32_t length = message->getText(&text);
    // The length that getText returns includes the closing zero byte, so that byte is part of what
    // is sent. The copy is made before the message is released.
    std::string bytes(text, static_cast<std::size_t>(length));
    message->release();
    return bytes;
}

}  // namespace

std::string heartbeatText(std::uint16_t port) {
    return composed({"xpl-stat", "", "*", "hbeat.app",
                     {{"interval", "5"}, {"port", std::to_string(port)}, {"remote-ip", "127.0.0.1"}}});
}

std::string numberedText(std::uint32_t sequence) {
    return composed({"xpl-trig", "", "*", numberedSchema, {{"seq", std::to_string(sequence)}}});
}

std::string endText(std::uint32_t count) {
    return composed({"xpl-trig", "", "*", endSchema, {{"count", std::to_string(count)}}});
}

ProbeMessage readProbeMessage(std::string_view bytes) {
    // parse takes a C string, and a string_view need not end in a zero byte, hence the copy.
    const std::string text(bytes);
    xpl::xplMsg* message = xpl::xplMsg::parse(text.c_str());
    // Bytes that do not parse count as kind other with number 0, the same as a message of a
    // foreign schema.
    if (message == nullptr) return {};
    const std::string schema =
        std::string(message->getSchemaClass()) + "." + std::string(message->getSchemaType());
    ProbeMessage read;
    if (schema == numberedSchema) {
        read = {ProbeMessage::Kind::numbered, static_cast<std::uint32_t>(xpl::readNumber(message->getValue("seq", 0)))};
    } else if (schema == endSchema) {
        read = {ProbeMessage::Kind::end, static_cast<std::uint32_t>(xpl::readNumber(message->getValue("count", 0)))};
    }
    message->release();
    return read;
}
