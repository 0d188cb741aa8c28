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
#include "xpl/xplMsgScan.h"

namespace {

using xpl::xplMsg;

void check(bool holds) {
    if (!holds) std::abort();
}

bool isLineEnd(char byte) {
    return byte == '\r' || byte == '\n';
}

// The fields are compared in place: copying them out made the check cost more than the reading.
bool sameHeader(const xplMsg& left, const xplMsg& right) {
    return left.getMsgType() == right.getMsgType() && left.getHop() == right.getHop() &&
           left.getSource() == right.getSource() && left.getTarget() == right.getTarget() &&
           left.getSchemaClass() == right.getSchemaClass() && left.getSchemaType() == right.getSchemaType();
}

// True when read holds the items of original. As written: the writer puts each stored value on a
// line of its own, which the reader trims (pieces of a split value may begin or end with white
// space), and an item without values writes no line at all.
bool sameItems(const xplMsg& read, const xplMsg& original, bool asWritten) {
    std::size_t next = 0;
    for (std::size_t index = 0; index < original.getItemCount(); ++index) {
        const xpl::xplMsgItem& item = original.getItem(index);
        if (asWritten && item.getValueCount() == 0) continue;
        if (next == read.getItemCount()) return false;
        const xpl::xplMsgItem& other = read.getItem(next++);
        if (!(other.getName() == item.getName()) || other.getValueCount() != item.getValueCount()) return false;
        for (std::uint32_t value = 0; value < item.getValueCount(); ++value) {
            const std::string expected = asWritten ? xpl::trim(item.getValue(value)) : item.getValue(value);
            if (other.getValue(value) != expected) return false;
        }
    }
    return next == read.getItemCount();
}

void checkHeldText(xplMsg& message, const char* input, std::size_t inputLength) {
    const char* held = nullptr;
    const std::int32_t length = message.getText(&held);
    check(length > 0 && static_cast<std::size_t>(length) <= inputLength);
    const std::size_t size = static_cast<std::size_t>(length);
    check(std::memcmp(held, input, size) == 0 && held[size] == '\0');
    if (size == inputLength) return;
    check(size >= 2 && isLineEnd(held[size - 1]) && !isLineEnd(held[size - 2]));

    // Nothing behind the held text was read: the held text alone gives the same message.
    xplMsg* alone = xplMsg::parse(held);
    check(alone != nullptr);
    check(sameHeader(*alone, message) && sameItems(*alone, message, false));
    alone->release();
}

void checkRebuilt(const xplMsg& message) {
    xplMsg* rebuilt = xplMsg::create(message.getMsgType(), message.getSource(), message.getTarget(),
                                     message.getSchemaClass(), message.getSchemaType());
    check(rebuilt->setHop(message.getHop()));
    for (std::size_t index = 0; index < message.getItemCount(); ++index) {
        const xpl::xplMsgItem& item = message.getItem(index);
        for (std::uint32_t value = 0; value < item.getValueCount(); ++value) {
            rebuilt->addValue(item.getName(), item.getValue(value), ',');
        }
    }
    const char* text = nullptr;
    const std::int32_t length = rebuilt->getText(&text);
    check(length > 0 && std::strlen(text) + 1 == static_cast<std::size_t>(length));

    xplMsg* reread = xplMsg::parse(text);
    check(reread != nullptr);
    check(sameHeader(*reread, message) && sameItems(*reread, message, true));
    reread->release();
    rebuilt->release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<char> input(data, data + size);
    input.push_back('\0');
    const std::size_t inputLength = std::strlen(input.data());

    xplMsg* message = xplMsg::parse(input.data());
    // The relay reads the whole datagram, zero bytes and all, and must give the reader's verdict.
    xpl::RelayedText relayed;
    const bool relays = size > 0 && xpl::scanRelayed(std::string_view(input.data(), size), relayed);
    check(relays == (message != nullptr));
    if (message == nullptr) return 0;
    checkHeldText(*message, input.data(), inputLength);
    const char* held = nullptr;
    const auto heldLength = static_cast<std::size_t>(message->getText(&held));
    check(relayed.text == std::string_view(held, heldLength));
    if (!message->getMsgType().empty()) checkRebuilt(*message);
    message->release();
    return 0;
}
