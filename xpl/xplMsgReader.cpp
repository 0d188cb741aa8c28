// The reader (parse): a received text into a message that keeps all it reads in one block.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "xpl/text.h"
#include "xpl/xplMsg.h"
#include "xpl/xplMsgText.h"

namespace xpl {

namespace {

constexpr std::size_t refused = std::string_view::npos;

// Upper bounds, from one look at the text, on what reading it can store. Each line read
// without blanks lies in a run of bytes between line ends of its own, and the five lines
// before the body (type, "{", "}", schema, "{") take five of them; a body line gives at most
// one item and one value, and each comma at most one more piece of a value.
struct Bounds {
    std::size_t items;
    std::size_t pieces;
};

// The counts are taken eight bytes at a time: a byte loop over the whole text, as memchr
// per line end, costs as much as reading the text does.
constexpr std::uint64_t eachByte = 0x0101010101010101;
constexpr std::uint64_t highBits = 0x8080808080808080;
static_assert(std::endian::native == std::endian::little, "the next byte lies in the next higher bits");

// The high bit of each byte of word that equals byte, and only of those.
constexpr std::uint64_t bytesEqual(std::uint64_t word, char byte) {
    const std::uint64_t diff = word ^ (eachByte * static_cast<unsigned char>(byte));
    return ~(((diff & ~highBits) + ~highBits) | diff) & highBits;
}

constexpr std::size_t highBitCount(std::uint64_t bits) {
    return static_cast<std::size_t>(((bits >> 7) * eachByte) >> 56);
}

struct RunsAndCommas {
    std::size_t runs = 0;
    std::size_t commas = 0;
    // Whether the byte before the next word ends a line, as the text's start counts.
    std::uint64_t afterLineEnd = 0x80;

    void count(std::uint64_t word) {
        const std::uint64_t lineEnds = bytesEqual(word, '\n') | bytesEqual(word, '\r');
        runs += highBitCount(~lineEnds & ((lineEnds << 8) | afterLineEnd) & highBits);
        commas += highBitCount(bytesEqual(word, ','));
        afterLineEnd = lineEnds >> 56;
    }
};

Bounds boundsOf(std::string_view text) {
    RunsAndCommas counts;
    std::size_t at = 0;
    for (std::uint64_t word; at + sizeof word <= text.size(); at += sizeof word) {
        std::memcpy(&word, text.data() + at, sizeof word);
        counts.count(word);
    }
    // The last bytes are filled up with line ends, which start no run.
    std::uint64_t last = eachByte * '\n';
    std::memcpy(&last, text.data() + at, text.size() - at);
    counts.count(last);
    const std::size_t items = counts.runs > 5 ? counts.runs - 5 : 0;
    return {items, items + counts.commas};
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

template <typename T>
T* arrayAt(std::byte* block, std::size_t offset) {
    return reinterpret_cast<T*>(block + offset);
}

}  // namespace

// Reads a received text into a message whose parts all lie in one block, sized beforehand from
// upper bounds on what the text can hold: the header through the message's setters, which
// lower their parts of the text in the block, and the body into the block's tables.
class xplMsgReader {
public:
    xplMsgReader(xplMsg& reading, std::string_view received);
    // Whether the text holds a message; if so, the message holds the text up to its closing line.
    bool read();

private:
    std::size_t readHeader(std::size_t position);
    std::size_t readBody(std::size_t position);
    void addValue(std::string_view name, std::string_view value);
    void groupValues();

    xplMsg& message;
    char* copy;
    std::string_view text;
    xplMsgItem* items;
    std::size_t itemCount = 0;
    // Per item, how many values it has read, then where its values end.
    std::uint32_t* valueCounts;
    // The pieces of the values in the order read, with the item of each.
    xplText* pieces;
    std::uint32_t* owners;
    std::size_t pieceCount = 0;
    // The pieces again, item after item: what the items view.
    xplText* values;
};

xplMsgReader::xplMsgReader(xplMsg& reading, std::string_view received) : message(reading) {
    const Bounds bounds = boundsOf(received);
    BlockLayout layout;
    const std::size_t itemsAt = layout.add<xplMsgItem>(bounds.items);
    const std::size_t piecesAt = layout.add<xplText>(bounds.pieces);
    const std::size_t valuesAt = layout.add<xplText>(bounds.pieces);
    const std::size_t ownersAt = layout.add<std::uint32_t>(bounds.pieces);
    const std::size_t countsAt = layout.add<std::uint32_t>(bounds.items);
    const std::size_t copyAt = layout.add<char>(received.size() + 1);
    const std::size_t loweredAt = layout.add<char>(received.size());
    message.block = std::make_unique_for_overwrite<std::byte[]>(layout.size);

    std::byte* block = message.block.get();
    items = arrayAt<xplMsgItem>(block, itemsAt);
    pieces = arrayAt<xplText>(block, piecesAt);
    values = arrayAt<xplText>(block, valuesAt);
    owners = arrayAt<std::uint32_t>(block, ownersAt);
    valueCounts = arrayAt<std::uint32_t>(block, countsAt);
    copy = arrayAt<char>(block, copyAt);
    std::memcpy(copy, received.data(), received.size() + 1);
    text = std::string_view(copy, received.size());
    message.received = text;
    message.lowered = arrayAt<char>(block, loweredAt);
}

bool xplMsgReader::read() {
    std::string_view line;
    std::size_t position = readLine(text, 0, line);
    message.setMsgType(line);
    position = readLine(text, position, line);
    if (line != "{") return false;
    position = readHeader(position);
    if (position == refused) return false;

    position = readLine(text, position, line);
    std::string_view schemaClass, schemaType;
    splitAt(line, '.', schemaClass, schemaType);
    message.setSchemaClass(schemaClass);
    message.setSchemaType(schemaType);
    position = readLine(text, position, line);
    if (line != "{") return false;
    position = readBody(position);
    if (position == refused) return false;

    groupValues();
    copy[position] = '\0';
    message.text = copy;
    message.textLength = static_cast<std::int32_t>(position);
    return true;
}

// The header lines up to its closing "}"; only hop, source and target may stand there.
std::size_t xplMsgReader::readHeader(std::size_t position) {
    for (;;) {
        std::string_view name, value;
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
std::size_t xplMsgReader::readBody(std::size_t position) {
    for (;;) {
        std::string_view name, value;
        position = readNameValue(text, position, name, value);
        if (name.empty()) return refused;
        if (name == "}") return position;
        addValue(name, value);
    }
}

// As xplMsg::addValue does, with the item and the pieces of the value put in the block.
void xplMsgReader::addValue(std::string_view name, std::string_view value) {
    const xplText lowerName = message.lowerReceived(name);
    std::uint32_t owner = 0;
    while (owner < itemCount && items[owner].getName() != lowerName) ++owner;
    if (owner == itemCount) {
        ::new (static_cast<void*>(items + itemCount)) xplMsgItem(lowerName, {});
        valueCounts[itemCount] = 0;
        message.readItems = std::span(items, ++itemCount);
    }
    cutAtSeparators(value, ',', xplMsgItem::maxValueLength, [this, owner](std::string_view piece) {
        pieces[pieceCount] = xplText(piece);
        owners[pieceCount++] = owner;
        ++valueCounts[owner];
    });
}

// Lays the pieces out item after item, each item's in the order read, and gives every item
// its run of them.
void xplMsgReader::groupValues() {
    std::uint32_t start = 0;
    for (std::size_t item = 0; item < itemCount; ++item) {
        const std::uint32_t count = valueCounts[item];
        valueCounts[item] = start;
        start += count;
    }
    for (std::size_t piece = 0; piece < pieceCount; ++piece) values[valueCounts[owners[piece]]++] = pieces[piece];
    std::uint32_t begin = 0;
    for (std::size_t item = 0; item < itemCount; ++item) {
        items[item].values = std::span<const xplText>(values + begin, valueCounts[item] - begin);
        begin = valueCounts[item];
    }
}

xplMsg* xplMsg::parse(const char* received) {
    xplMsg* message = new xplMsg();
    if (xplMsgReader(*message, received).read()) return message;
    message->release();
    return nullptr;
}

}  // namespace xpl
