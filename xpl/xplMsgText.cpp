// The xPL message text: the reader (parse) and the writer (getText).

#include "xpl/xplMsgText.h"

#include <cstring>

#include "xpl/text.h"
#include "xpl/xplMsg.h"

namespace xpl {

namespace {

constexpr std::size_t refused = std::string_view::npos;

// The header lines up to its closing "}"; only hop, source and target may stand there.
std::size_t readHeader(xplMsg& message, std::string_view text, std::size_t position) {
    for (;;) {
        std::string name, value;
        position = readNameValue(text, position, name, value);
        if (name == "}") return position;
        if (name == "hop") {
            message.setHop(static_cast<std::uint32_t>(readDecimal(value)));
        } else if (name == "source") {
            message.setSource(value);
        } else if (name == "target") {
            message.setTarget(value);
        } else {
            return refused;
        }
    }
}

// The body lines up to its closing "}"; the end of the text gives an empty name.
std::size_t readBody(xplMsg& message, std::string_view text, std::size_t position) {
    for (;;) {
        std::string name, value;
        position = readNameValue(text, position, name, value);
        if (name.empty()) return refused;
        if (name == "}") return position;
        message.addValue(name, value, ',');
    }
}

// Reads the whole message into message; the position just past its closing line, or refused.
std::size_t readMessage(xplMsg& message, std::string_view text) {
    std::string line;
    std::size_t position = readLine(text, 0, line);
    message.setMsgType(line);
    position = readLine(text, position, line);
    if (line != "{") return refused;
    position = readHeader(message, text, position);
    if (position == refused) return refused;

    position = readLine(text, position, line);
    std::string schemaClass, schemaType;
    splitAt(line, '.', schemaClass, schemaType);
    message.setSchemaClass(schemaClass);
    message.setSchemaType(schemaType);
    position = readLine(text, position, line);
    if (line != "{") return refused;
    return readBody(message, text, position);
}

// Fills a character array whose size has been worked out beforehand.
class TextWriter {
public:
    explicit TextWriter(char* start) : at(start) {}
    void put(std::string_view part) {
        std::memcpy(at, part.data(), part.size());
        at += part.size();
    }
    void put(char character) { *at++ = character; }

private:
    char* at;
};

}  // namespace

std::size_t readNameValue(std::string_view text, std::size_t start, std::string& name, std::string& value) {
    std::string line;
    const std::size_t next = readLine(text, start, line);
    if (!splitAt(line, '=', name, value)) name = std::move(line);
    return next;
}

xplMsg* xplMsg::parse(const char* received) {
    const std::string_view text(received);
    xplMsg* message = new xplMsg();
    const std::size_t end = readMessage(*message, text);
    if (end == refused) {
        message->release();
        return nullptr;
    }
    message->holdText(received, end);
    return message;
}

std::int32_t xplMsg::getText(const char** textOut) {
    if (!text) buildText();
    *textOut = text.get();
    return textLength;
}

// Keeps the first length received bytes, with a zero byte behind them, as the held text.
void xplMsg::holdText(const char* received, std::size_t length) {
    text = std::make_unique_for_overwrite<char[]>(length + 1);
    std::memcpy(text.get(), received, length);
    text[length] = '\0';
    textLength = static_cast<std::int32_t>(length);
}

// Builds the text in the writer's layout: every line ends with one line feed, and the
// reported length counts the terminating zero byte.
std::int32_t xplMsg::buildText() {
    // The fixed characters of the eight header and schema lines (hop has one digit), the
    // closing "}" line and the terminating zero.
    constexpr std::size_t fixedLength = 34;
    std::size_t size = fixedLength + msgType.size() + source.size() + target.size() + schemaClass.size() +
                       schemaType.size();
    for (const auto& item : items) {
        for (const std::string& value : item->getValues()) size += item->getName().size() + value.size() + 2;
    }

    auto built = std::make_unique_for_overwrite<char[]>(size);
    TextWriter writer(built.get());
    writer.put(msgType);
    writer.put("\n{\nhop=");
    writer.put(static_cast<char>('0' + hop));
    writer.put("\nsource=");
    writer.put(source);
    writer.put("\ntarget=");
    writer.put(target);
    writer.put("\n}\n");
    writer.put(schemaClass);
    writer.put('.');
    writer.put(schemaType);
    writer.put("\n{\n");
    for (const auto& item : items) {
        for (const std::string& value : item->getValues()) {
            writer.put(item->getName());
            writer.put('=');
            writer.put(value);
            writer.put('\n');
        }
    }
    writer.put("}\n");
    writer.put('\0');

    text = std::move(built);
    textLength = static_cast<std::int32_t>(size);
    return textLength;
}

}  // namespace xpl
