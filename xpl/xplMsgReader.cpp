// The reader (parse): a received text into a message that keeps all it reads in one block.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "xpl/text.h"
#include "xpl/wordBytes.h"
#include "xpl/xplMsg.h"
#include "xpl/xplMsgScan.h"

namespace xpl {

namespace {

// Lines a typical message has room for without a second look at its text: a heartbeat has seven.
constexpr std::size_t linesOnStack = 32;

// Places arrays one after another in one allocation, each at its type's alignment.
class BlockLayout {
public:
    template <typename T>
    std::size_t add(std::size_t count) {
        size = (size + alignof(T) - 1) / alignof(T) * alignof(T);
        const std::size_t offset = size;
        size += count * sizeof(T);
        return offset;
    }
    std::size_t size = 0;
};

template <typename T>
T* arrayAt(std::byte* block, std::size_t offset) {
    return reinterpret_cast<T*>(block + offset);
}

// Copies the held bytes, with a zero behind them, and lower-cases them beside the copy.
void copyAndLower(const char* from, std::size_t length, char* copy, char* lower) {
    std::size_t at = 0;
    for (; at + words::wordSize <= length; at += words::wordSize) {
        const words::Word word = words::load(from + at);
        words::store(copy + at, word);
        words::store(lower + at, words::lowered(word));
    }
    for (; at < length; ++at) {
        copy[at] = from[at];
        lower[at] = toLower(from[at]);
    }
    copy[length] = '\0';
}

}  // namespace

// Makes a message from a scanned text: one block that holds the text, its lower-cased copy,
// the items and their values, with the parts handed to the message's setters.
class xplMsgReader {
public:
    xplMsgReader(xplMsg& reading, std::string_view received, const Scan& scanned);
    // Whether the text holds a message; if so, the message holds the text up to its closing line.
    static bool read(xplMsg& message, std::string_view received);

private:
    // The block with room for the lines of a second scan, when the first one's table overflowed.
    std::span<ScannedLine> allocate(std::size_t scratchLines);
    void build(std::span<ScannedLine> lines);
    void readHeader(std::span<const ScannedLine> lines);
    void readSchema();
    void readBody(std::span<ScannedLine> lines);
    bool makeItems(std::span<ScannedLine> lines);
    xplText* putPieces(std::string_view value, xplText* into) const;
    std::string_view copied(std::string_view part) const { return std::string_view(copy + offsetOf(part), part.size()); }
    std::string_view lowered(std::string_view part) const {
        return std::string_view(lower + offsetOf(part), part.size());
    }
    std::size_t offsetOf(std::string_view part) const { return static_cast<std::size_t>(part.data() - text.data()); }

    xplMsg& message;
    const std::string_view text;
    const Scan& scan;
    char* copy = nullptr;
    char* lower = nullptr;
    xplMsgItem* items = nullptr;
    xplText* values = nullptr;
};

xplMsgReader::xplMsgReader(xplMsg& reading, std::string_view received, const Scan& scanned)
    : message(reading), text(received), scan(scanned) {}

bool xplMsgReader::read(xplMsg& message, std::string_view received) {
    std::array<ScannedLine, linesOnStack> onStack;
    Scan scan;
    if (!scanMessage(received, onStack, scan)) return false;
    xplMsgReader reader(message, received, scan);
    if (!scan.overflows(onStack)) {
        reader.allocate(0);
        reader.build(std::span(onStack).first(scan.lines));
        return true;
    }
    // A text of many lines is scanned again into a table in the block, made to fit.
    const std::span<ScannedLine> lines = reader.allocate(scan.lines);
    Scan again;
    scanMessage(received, lines, again);
    reader.build(lines);
    return true;
}

std::span<ScannedLine> xplMsgReader::allocate(std::size_t scratchLines) {
    const std::size_t itemCount = scan.lines - scan.headerLines;
    BlockLayout layout;
    const std::size_t itemsAt = layout.add<xplMsgItem>(itemCount);
    const std::size_t valuesAt = layout.add<xplText>(scan.pieces);
    const std::size_t linesAt = layout.add<ScannedLine>(scratchLines);
    const std::size_t copyAt = layout.add<char>(scan.length + 1);
    const std::size_t lowerAt = layout.add<char>(scan.length);
    message.block = std::make_unique_for_overwrite<std::byte[]>(layout.size);

    std::byte* const block = message.block.get();
    items = arrayAt<xplMsgItem>(block, itemsAt);
    values = arrayAt<xplText>(block, valuesAt);
    copy = arrayAt<char>(block, copyAt);
    lower = arrayAt<char>(block, lowerAt);
    ScannedLine* const lines = arrayAt<ScannedLine>(block, linesAt);
    std::uninitialized_default_construct_n(lines, scratchLines);
    return std::span(lines, scratchLines);
}

void xplMsgReader::build(std::span<ScannedLine> lines) {
    copyAndLower(text.data(), scan.length, copy, lower);
    message.loweredText = std::string_view(lower, scan.length);
    message.setMsgType(lowered(scan.msgType));
    readHeader(lines.first(scan.headerLines));
    readSchema();
    readBody(lines.subspan(scan.headerLines));
    // The setters drop the held text, so it is set last.
    message.text = copy;
    message.textLength = static_cast<std::int32_t>(scan.length);
}

// The scan kept only hop, source and target lines, in the order read. A hop count out of range
// reads as the highest, so that no relay takes such a message for one that came only a few hops.
void xplMsgReader::readHeader(std::span<const ScannedLine> lines) {
    for (const ScannedLine& line : lines) {
        if (line.name() == "hop") {
            if (!message.setHop(static_cast<std::uint32_t>(readDecimal(line.value())))) message.setHop(xplMsg::maxHop);
        } else if (line.name() == "source") {
            message.setSource(lowered(line.value()));
        } else {
            message.setTarget(lowered(line.value()));
        }
    }
}

void xplMsgReader::readSchema() {
    std::string_view schemaClass, schemaType;
    splitAt(lowered(scan.schema), '.', schemaClass, schemaType);
    message.setSchemaClass(schemaClass);
    message.setSchemaType(schemaType);
}

// Each item views its values side by side in the block, in the order read.
void xplMsgReader::readBody(std::span<ScannedLine> lines) {
    xplText* next = values;
    if (makeItems(lines)) {
        // Every line made an item of its own, so the values already come item after item.
        for (std::size_t line = 0; line < lines.size(); ++line) {
            xplText* const first = next;
            next = putPieces(lines[line].value(), next);
            items[line].values = std::span<const xplText>(first, next);
        }
        return;
    }
    for (xplMsgItem& item : message.readItems) {
        const std::uint32_t index = static_cast<std::uint32_t>(&item - items);
        xplText* const first = next;
        for (const ScannedLine& line : lines) {
            if (line.item == index) next = putPieces(line.value(), next);
        }
        item.values = std::span<const xplText>(first, next);
    }
}

// Gives each body line the item of its lower-cased name, made at the first line of that name;
// true when no name came twice. Messages have few items, so a linear search is cheap.
bool xplMsgReader::makeItems(std::span<ScannedLine> lines) {
    std::uint32_t itemCount = 0;
    for (ScannedLine& line : lines) {
        const xplText name(lowered(line.name()));
        std::uint32_t item = 0;
        while (item < itemCount && items[item].getName() != name) ++item;
        if (item == itemCount) ::new (static_cast<void*>(items + itemCount++)) xplMsgItem(name, {});
        line.item = item;
    }
    message.readItems = std::span(items, itemCount);
    return itemCount == lines.size();
}

// The value's pieces, cut as xplMsgItem::addValue cuts them, as views of the copy.
xplText* xplMsgReader::putPieces(std::string_view value, xplText* into) const {
    cutAtSeparators(copied(value), ',', xplMsgItem::maxValueLength,
                    [&into](std::string_view piece) { *into++ = xplText(piece); });
    return into;
}

xplMsg* xplMsg::parse(const char* received) {
    xplMsg* message = new xplMsg();
    if (xplMsgReader::read(*message, received)) return message;
    message->release();
    return nullptr;
}

}  // namespace xpl
