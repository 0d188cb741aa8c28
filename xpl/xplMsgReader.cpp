// The reader (parse): a received text into a message that keeps all it reads in one block.

#include <algorithm>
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
// Up to this many body lines, each name is looked for among the items made before it; past it a
// hash table in the block finds it, so that a long text costs no more per line than a short one.
constexpr std::size_t linesSearched = 16;

// The slots of the hash table of the items of so many body lines: a power of two, at most half full.
constexpr std::size_t nameSlotsFor(std::size_t bodyLines) {
    if (bodyLines <= linesSearched) return 0;
    std::size_t slots = 1;
    while (slots < 2 * bodyLines) slots *= 2;
    return slots;
}

// FNV-1a over the lower-cased name.
std::uint32_t nameHash(std::string_view name) {
    std::uint32_t hash = 2166136261u;
    for (const char byte : name) hash = (hash ^ static_cast<unsigned char>(byte)) * 16777619u;
    return hash;
}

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

// Where a read message's block begins behind the message, at the strictest alignment.
constexpr std::size_t blockOffset =
    (sizeof(xplMsg) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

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

// Where the parts of a message's block lie: the items, their values, the lines of a second scan
// (when the first one's table overflowed), the text and its lower-cased copy.
// Scratch room for grouping the body lines by name: where each item's next value goes, and the
// hash table of the items of a long body.
struct BlockPlan {
    BlockPlan(const Scan& scan, std::size_t scratchLines);

    std::size_t bodyLines, nameSlots;
    std::size_t itemsAt, valuesAt, linesAt, cursorsAt, slotsAt, copyAt, lowerAt, size;
};

BlockPlan::BlockPlan(const Scan& scan, std::size_t scratchLines)
    : bodyLines(scan.lines - scan.headerLines), nameSlots(nameSlotsFor(bodyLines)) {
    BlockLayout layout;
    itemsAt = layout.add<xplMsgItem>(bodyLines);
    valuesAt = layout.add<xplText>(scan.pieces);
    linesAt = layout.add<ScannedLine>(scratchLines);
    cursorsAt = layout.add<xplText*>(bodyLines);
    slotsAt = layout.add<std::uint32_t>(nameSlots);
    copyAt = layout.add<char>(scan.length + 1);
    lowerAt = layout.add<char>(scan.length);
    size = layout.size;
}

// Makes a message from a scanned text: one allocation, the message with a block behind it that
// holds the text, its lower-cased copy, the items and their values, with the parts handed to the
// message's setters.
class xplMsgReader {
public:
    xplMsgReader(xplMsg& reading, std::string_view received, const Scan& scanned);
    // The message the text holds, holding the text up to its closing line; null when the text
    // holds none.
    static xplMsg* read(std::string_view received);

private:
    // Places the parts of the block; the lines of a second scan, when there is room for them.
    std::span<ScannedLine> place(const BlockPlan& plan, std::size_t scratchLines);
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
    xplText** cursors = nullptr;
    std::span<std::uint32_t> nameSlots;
};

xplMsgReader::xplMsgReader(xplMsg& reading, std::string_view received, const Scan& scanned)
    : message(reading), text(received), scan(scanned) {}

xplMsg* xplMsgReader::read(std::string_view received) {
    std::array<ScannedLine, linesOnStack> onStack;
    Scan scan;
    if (!scanMessage(received, onStack, scan)) return nullptr;
    const std::size_t scratchLines = scan.overflows(onStack) ? scan.lines : 0;
    const BlockPlan plan(scan, scratchLines);
    xplMsg* const message = new (xplMsg::WithBlock{plan.size}) xplMsg();
    xplMsgReader reader(*message, received, scan);
    const std::span<ScannedLine> lines = reader.place(plan, scratchLines);
    if (scratchLines == 0) {
        reader.build(std::span(onStack).first(scan.lines));
    } else {
        // A text of many lines is scanned again into a table in the block, made to fit.
        Scan again;
        scanMessage(received, lines, again);
        reader.build(lines);
    }
    return message;
}

std::span<ScannedLine> xplMsgReader::place(const BlockPlan& plan, std::size_t scratchLines) {
    message.block = reinterpret_cast<std::byte*>(&message) + blockOffset;
    std::byte* const block = message.block;
    items = arrayAt<xplMsgItem>(block, plan.itemsAt);
    values = arrayAt<xplText>(block, plan.valuesAt);
    copy = arrayAt<char>(block, plan.copyAt);
    lower = arrayAt<char>(block, plan.lowerAt);
    cursors = arrayAt<xplText*>(block, plan.cursorsAt);
    nameSlots = std::span(arrayAt<std::uint32_t>(block, plan.slotsAt), plan.nameSlots);
    std::uninitialized_fill(nameSlots.begin(), nameSlots.end(), 0u);
    ScannedLine* const lines = arrayAt<ScannedLine>(block, plan.linesAt);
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
    // A name came back: each item gets room for the pieces of all its lines, which then go there
    // in the order read.
    const std::size_t itemCount = message.readItems.size();
    // Counted first as distances from the start of the values.
    std::fill_n(cursors, itemCount, values);
    for (const ScannedLine& line : lines) cursors[line.item] += line.pieces;
    for (std::size_t item = 0; item < itemCount; ++item) {
        const std::size_t count = static_cast<std::size_t>(cursors[item] - values);
        items[item].values = std::span<const xplText>(next, count);
        cursors[item] = next;
        next += count;
    }
    for (const ScannedLine& line : lines) cursors[line.item] = putPieces(line.value(), cursors[line.item]);
}

// Gives each body line the item of its lower-cased name, made at the first line of that name;
// true when no name came twice. Messages have few items, which a linear search finds cheaply; a
// long body is looked up in a hash table instead.
bool xplMsgReader::makeItems(std::span<ScannedLine> lines) {
    std::uint32_t itemCount = 0;
    const std::size_t mask = nameSlots.size() - 1;
    for (ScannedLine& line : lines) {
        const xplText name(lowered(line.name()));
        std::uint32_t item = 0;
        if (nameSlots.empty()) {
            while (item < itemCount && items[item].getName() != name) ++item;
        } else {
            std::size_t slot = nameHash(name) & mask;
            while (nameSlots[slot] != 0 && items[nameSlots[slot] - 1].getName() != name) slot = (slot + 1) & mask;
            item = nameSlots[slot] != 0 ? nameSlots[slot] - 1 : itemCount;
            if (nameSlots[slot] == 0) nameSlots[slot] = itemCount + 1;
        }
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

xplMsg* xplMsg::parse(const char* received) { return xplMsgReader::read(received); }

void* xplMsg::operator new(std::size_t size, WithBlock block) {
    static_assert(blockOffset >= sizeof(xplMsg));
    return ::operator new(std::max(size, blockOffset) + block.bytes);
}

void xplMsg::operator delete(void* memory, WithBlock) { ::operator delete(memory); }

}  // namespace xpl
