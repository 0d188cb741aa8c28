#include "xpl/xplMsg.h"

#include <string_view>

#include "xpl/text.h"

namespace xpl {

namespace {

constexpr std::size_t maxVendorLength = 8;
constexpr std::size_t maxDeviceLength = 8;
constexpr std::size_t maxInstanceLength = 16;
constexpr std::size_t maxSchemaLength = 8;
constexpr std::uint32_t maxHop = 9;

// vendor-device.instance: the vendor ends at the first hyphen, the device at the first full
// stop after it; the parts are trimmed and only their lengths are checked.
bool isAddress(const std::string& address) {
    std::string vendor, rest;
    splitAt(address, '-', vendor, rest);
    if (vendor.empty() || vendor.size() > maxVendorLength || rest.empty()) return false;
    std::string device, instance;
    splitAt(rest, '.', device, instance);
    return !device.empty() && device.size() <= maxDeviceLength && !instance.empty() &&
           instance.size() <= maxInstanceLength;
}

bool isSchemaPart(const std::string& part) {
    return !part.empty() && part.size() <= maxSchemaLength;
}

xplMsgItem* itemNamed(const std::vector<std::unique_ptr<xplMsgItem>>& items, const std::string& lowerName) {
    for (const auto& item : items) {
        if (item->getName() == lowerName) return item.get();
    }
    return nullptr;
}

}  // namespace

xplMsgItem::xplMsgItem(const std::string& itemName) : name(toLower(itemName)) {}

// A value longer than 128 characters is cut at the last separator that keeps each piece
// within that size; the separator that cuts is dropped and the pieces are kept as they are.
bool xplMsgItem::addValue(const std::string& value, char separator) {
    std::string_view rest = value;
    while (rest.size() > maxValueLength) {
        const std::size_t cut = rest.substr(0, maxValueLength + 1).rfind(separator);
        if (cut == std::string_view::npos) return false;
        values.emplace_back(rest.substr(0, cut));
        rest.remove_prefix(cut + 1);
    }
    values.emplace_back(rest);
    return true;
}

std::string xplMsgItem::getValue(std::uint32_t index) const {
    return index < values.size() ? values[index] : std::string();
}

xplMsg* xplMsg::create(const std::string& msgType, const std::string& source, const std::string& target,
                       const std::string& schemaClass, const std::string& schemaType) {
    xplMsg* message = new xplMsg();
    message->setMsgType(msgType);
    message->setSource(source);
    message->setTarget(target);
    message->setSchemaClass(schemaClass);
    message->setSchemaType(schemaType);
    return message;
}

xplMsg::~xplMsg() {
    items.clear();
    discardText();
}

bool xplMsg::setHop(std::uint32_t hopCount) {
    discardText();
    if (hopCount > maxHop) return false;
    hop = hopCount;
    return true;
}

bool xplMsg::setMsgType(const std::string& type) {
    discardText();
    std::string lower = toLower(type);
    if (lower != "xpl-trig" && lower != "xpl-cmnd" && lower != "xpl-stat") return false;
    msgType = std::move(lower);
    return true;
}

bool xplMsg::setSource(const std::string& address) {
    discardText();
    if (!isAddress(address)) return false;
    source = toLower(address);
    return true;
}

bool xplMsg::setTarget(const std::string& address) {
    discardText();
    if (address == "*") {
        target = address;
        return true;
    }
    if (!isAddress(address)) return false;
    target = toLower(address);
    return true;
}

bool xplMsg::setSchemaClass(const std::string& schema) {
    discardText();
    if (!isSchemaPart(schema)) return false;
    schemaClass = toLower(schema);
    return true;
}

bool xplMsg::setSchemaType(const std::string& schema) {
    discardText();
    if (!isSchemaPart(schema)) return false;
    schemaType = toLower(schema);
    return true;
}

void xplMsg::addValue(const std::string& name, const std::string& value, char separator) {
    discardText();
    const std::string lowerName = toLower(name);
    xplMsgItem* item = itemNamed(items, lowerName);
    if (item == nullptr) item = items.emplace_back(std::make_unique<xplMsgItem>(lowerName)).get();
    item->addValue(value, separator);
}

xplMsgItem* xplMsg::findItem(const std::string& name) const {
    return itemNamed(items, toLower(name));
}

std::string xplMsg::getValue(const std::string& name, std::uint32_t index) const {
    const xplMsgItem* item = findItem(name);
    return item != nullptr ? item->getValue(index) : std::string();
}

void xplMsg::discardText() {
    text.reset();
    textLength = 0;
}

}  // namespace xpl
