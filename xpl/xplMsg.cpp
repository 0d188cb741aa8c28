#include "xpl/xplMsg.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>

#include "xpl/text.h"
#include "xpl/wordBytes.h"

namespace xpl {

namespace {

constexpr std::size_t maxVendorLength = 8;
constexpr std::size_t maxDeviceLength = 8;
constexpr std::size_t maxInstanceLength = 16;
constexpr std::size_t maxSchemaLength = 8;

// The eight bytes of a message type as one word, the first byte lowest.
constexpr words::Word wordOf(std::string_view type) {
    words::Word word = 0;
    for (std::size_t at = 0; at < words::wordSize; ++at) word |= words::Word{static_cast<unsigned char>(type[at])} << (8 * at);
    return word;
}

// The three types are eight bytes long each, so one lowered word is compared with each.
bool isMsgType(std::string_view type) {
    if (type.size() != words::wordSize) return false;
    constexpr words::Word trig = wordOf("xpl-trig"), cmnd = wordOf("xpl-cmnd"), stat = wordOf("xpl-stat");
    const words::Word lower = words::lowered(words::load(type.data()));
    return lower == trig || lower == cmnd || lower == stat;
}

// vendor-device.instance: the vendor ends at the first hyphen, the device at the first full
// stop after it; the parts are trimmed and only their lengths are checked.
bool isAddress(std::string_view address) {
    std::string_view vendor, rest;
    splitAt(address, '-', vendor, rest);
    if (vendor.empty() || vendor.size() > maxVendorLength || rest.empty()) return false;
    std::string_view device, instance;
    splitAt(rest, '.', device, instance);
    return !device.empty() && device.size() <= maxDeviceLength && !instance.empty() &&
           instance.size() <= maxInstanceLength;
}

bool isSchemaPart(std::string_view part) {
    return !part.empty() && part.size() <= maxSchemaLength;
}

// Whether part lies within whole, compared in the total order that the library gives pointers.
bool liesWithin(std::string_view part, std::string_view whole) {
    const std::less_equal<const char*> notAfter;
    return notAfter(whole.data(), part.data()) && notAfter(part.data() + part.size(), whole.data() + whole.size());
}

template <typename Item>
Item* itemNamed(std::span<Item> items, std::string_view lowerName) {
    for (Item& item : items) {
        if (item.getName() == lowerName) return &item;
    }
    return nullptr;
}

}  // namespace

// What an item keeps once it is given values: copies of its name and of each value (in a
// deque, as adding one never moves those that views point into), and the views of them all.
struct xplMsgItem::Copies {
    std::string name;
    std::deque<std::string> texts;
    std::vector<xplText> values;
};

xplMsgItem::xplMsgItem(std::string_view itemName) : copies(std::make_unique<Copies>()) {
    copies->name = toLower(itemName);
    name = xplText(copies->name);
}

xplMsgItem::xplMsgItem(xplText readName, std::span<const xplText> readValues)
    : name(readName), values(readValues) {}

xplMsgItem::xplMsgItem(xplMsgItem&& other) noexcept = default;
xplMsgItem& xplMsgItem::operator=(xplMsgItem&& other) noexcept = default;
xplMsgItem::~xplMsgItem() = default;

// A read item's values lie in its message's block; the first value it is given starts a list
// of views of its own, beginning with those.
xplMsgItem::Copies& xplMsgItem::copiesOfValues() {
    if (!copies) {
        copies = std::make_unique<Copies>();
        copies->values.assign(values.begin(), values.end());
    }
    return *copies;
}

// A value longer than 128 characters is cut at the last separator that keeps each piece
// within that size; the separator that cuts is dropped and the pieces are kept as they are.
bool xplMsgItem::addValue(std::string_view value, char separator) {
    Copies& kept = copiesOfValues();
    const std::string_view copy = kept.texts.emplace_back(value);
    const bool complete = cutAtSeparators(copy, separator, maxValueLength,
                                          [&kept](std::string_view piece) { kept.values.emplace_back(piece); });
    values = kept.values;
    return complete;
}

std::string xplMsgItem::getValue(std::uint32_t index) const {
    return index < values.size() ? std::string(values[index]) : std::string();
}

// The parts of a message that the setters were given, lower-cased.
struct xplMsg::Copies {
    std::string msgType;
    std::string source;
    std::string target;
    std::string schemaClass;
    std::string schemaType;
};

xplMsg::xplMsg() = default;

xplMsg* xplMsg::create(std::string_view msgType, std::string_view source, std::string_view target,
                       std::string_view schemaClass, std::string_view schemaType) {
    xplMsg* message = new xplMsg();
    message->setMsgType(msgType);
    message->setSource(source);
    message->setTarget(target);
    message->setSchemaClass(schemaClass);
    message->setSchemaType(schemaType);
    return message;
}

// The read items live in the block, which frees only its bytes.
xplMsg::~xplMsg() {
    std::destroy(readItems.begin(), readItems.end());
}

bool xplMsg::setHop(std::uint32_t hopCount) {
    discardText();
    if (hopCount > maxHop) return false;
    hop = hopCount;
    return true;
}

bool xplMsg::setMsgType(std::string_view type) {
    discardText();
    if (!isMsgType(type)) return false;
    msgType = keepLowered(type, &Copies::msgType);
    return true;
}

bool xplMsg::setSource(std::string_view address) {
    discardText();
    if (!isAddress(address)) return false;
    source = keepLowered(address, &Copies::source);
    return true;
}

bool xplMsg::setTarget(std::string_view address) {
    discardText();
    if (address != "*" && !isAddress(address)) return false;
    target = keepLowered(address, &Copies::target);
    return true;
}

bool xplMsg::setSchemaClass(std::string_view schema) {
    discardText();
    if (!isSchemaPart(schema)) return false;
    schemaClass = keepLowered(schema, &Copies::schemaClass);
    return true;
}

bool xplMsg::setSchemaType(std::string_view schema) {
    discardText();
    if (!isSchemaPart(schema)) return false;
    schemaType = keepLowered(schema, &Copies::schemaType);
    return true;
}

// The reader hands the setters parts of its block's lower-cased text, which they keep as they
// are, so that reading allocates nothing more; a caller's text is copied.
xplText xplMsg::keepLowered(std::string_view value, std::string Copies::*copy) {
    if (liesWithin(value, loweredText)) return xplText(value);
    if (!copies) copies = std::make_unique<Copies>();
    std::string& kept = (*copies).*copy;
    kept = toLower(value);
    return xplText(kept);
}

void xplMsg::addValue(std::string_view name, std::string_view value, char separator) {
    discardText();
    if (givenItems.empty()) {
        givenItems.assign(std::make_move_iterator(readItems.begin()), std::make_move_iterator(readItems.end()));
    }
    const std::string lowerName = toLower(name);
    xplMsgItem* item = itemNamed(std::span(givenItems), lowerName);
    if (item == nullptr) item = &givenItems.emplace_back(lowerName);
    item->addValue(value, separator);
}

std::span<const xplMsgItem> xplMsg::items() const {
    if (givenItems.empty()) return readItems;
    return givenItems;
}

const xplMsgItem* xplMsg::findItem(std::string_view name) const {
    return itemNamed(items(), toLower(name));
}

std::string xplMsg::getValue(std::string_view name, std::uint32_t index) const {
    const xplMsgItem* item = findItem(name);
    return item != nullptr ? item->getValue(index) : std::string();
}

void xplMsg::discardText() {
    builtText.reset();
    text = nullptr;
    textLength = 0;
}

}  // namespace xpl
