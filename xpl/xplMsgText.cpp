// The xPL message text: reading its name=value lines, and the writer (getText).

#include "xpl/xplMsgText.h"

#include <cstring>
#include <memory>

#include "xpl/text.h"
#include "xpl/xplMsg.h"

namespace xpl {

namespace {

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
    std::string_view nameRead, valueRead = value;
    const std::size_t next = readNameValue(text, start, nameRead, valueRead);
    name.assign(nameRead);
    value.assign(valueRead);
    return next;
}

std::int32_t xplMsg::getText(const char** textOut) {
    if (text == nullptr) buildText();
    *textOut = text;
    return textLength;
}

// Builds the text in the writer's layout: every line ends with one line feed, and the
// reported length counts the terminating zero byte.
std::int32_t xplMsg::buildText() {
    // The fixed characters of the eight header and schema lines (hop has one digit), the
    // closing "}" line and the terminating zero.
    constexpr std::size_t fixedLength = 34;
    std::size_t size = fixedLength + msgType.size() + source.size() + target.size() + schemaClass.size() +
                       schemaType.size();
    for (const xplMsgItem& item : items()) {
        for (const xplText value : item.values) size += item.getName().size() + value.size() + 2;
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
    for (const xplMsgItem& item : items()) {
        for (const xplText value : item.values) {
            writer.put(item.getName());
            writer.put('=');
            writer.put(value);
            writer.put('\n');
        }
    }
    writer.put("}\n");
    writer.put('\0');

    builtText = std::move(built);
    text = builtText.get();
    textLength = static_cast<std::int32_t>(size);
    return textLength;
}

}  // namespace xpl
