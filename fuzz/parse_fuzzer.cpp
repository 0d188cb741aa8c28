// Feeds arbitrary datagrams to the message reader and checks what it keeps and what it reads:
// the held text is a prefix of the input ending just past one line-end byte (or at the end),
// and a message rebuilt from the fields it read is read back to the same fields.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xpl/text.h"
#include "xpl/xplMsg.h"

namespace {

using xpl::xplMsg;

struct Fields {
    std::string msgType;
    std::uint32_t hop = 0;
    std::string source;
    std::string target;
    std::string schemaClass;
    std::string schemaType;
    std::vector<std::pair<std::string, std::vector<std::string>>> items;

    bool operator==(const Fields&) const = default;
};

void check(bool holds) {
    if (!holds) std::abort();
}

bool isLineEnd(char byte) {
    return byte == '\r' || byte == '\n';
}

Fields fieldsOf(const xplMsg& message) {
    Fields fields{message.getMsgType(),    message.getHop(),        message.getSource(), message.getTarget(),
                  message.getSchemaClass(), message.getSchemaType(), {}};
    for (std::size_t index = 0; index < message.getItemCount(); ++index) {
        const xpl::xplMsgItem& item = message.getItem(index);
        fields.items.emplace_back(item.getName(), item.getValues());
    }
    return fields;
}

// The fields as the writer's text of them reads back: the writer puts each stored value on a
// line of its own, which the reader trims (pieces of a split value may begin or end with
// white space), and an item without values writes no line at all.
Fields asWritten(Fields fields) {
    std::erase_if(fields.items, [](const auto& item) { return item.second.empty(); });
    for (auto& item : fields.items) {
        for (std::string& value : item.second) value = xpl::trim(value);
    }
    return fields;
}

void checkHeldText(xplMsg& message, const char* input, std::size_t inputLength) {
    const char* held = nullptr;
    const std::int32_t length = message.getText(&held);
    check(length > 0 && static_cast<std::size_t>(length) <= inputLength);
    const std::size_t size = static_cast<std::size_t>(length);
    check(std::memcmp(held, input, size) == 0 && held[size] == '\0');
    if (size < inputLength) check(size >= 2 && isLineEnd(held[size - 1]) && !isLineEnd(held[size - 2]));

    // Nothing behind the held text was read: the held text alone gives the same message.
    xplMsg* alone = xplMsg::parse(held);
    check(alone != nullptr);
    check(fieldsOf(*alone) == fieldsOf(message));
    alone->release();
}

void checkRebuilt(const xplMsg& message) {
    xplMsg* rebuilt = xplMsg::create(message.getMsgType(), message.getSource(), message.getTarget(),
                                     message.getSchemaClass(), message.getSchemaType());
    check(rebuilt->setHop(message.getHop()));
    for (std::size_t index = 0; index < message.getItemCount(); ++index) {
        const xpl::xplMsgItem& item = message.getItem(index);
        for (const std::string& value : item.getValues()) rebuilt->addValue(item.getName(), value, ',');
    }
    const char* text = nullptr;
    const std::int32_t length = rebuilt->getText(&text);
    check(length > 0 && std::strlen(text) + 1 == static_cast<std::size_t>(length));

    xplMsg* reread = xplMsg::parse(text);
    check(reread != nullptr);
    check(fieldsOf(*reread) == asWritten(fieldsOf(message)));
    reread->release();
    rebuilt->release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<char> input(data, data + size);
    input.push_back('\0');
    const std::size_t inputLength = std::strlen(input.data());

    xplMsg* message = xplMsg::parse(input.data());
    if (message == nullptr) return 0;
    checkHeldText(*message, input.data(), inputLength);
    if (!message->getMsgType().empty()) checkRebuilt(*message);
    message->release();
    return 0;
}
