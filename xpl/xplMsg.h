#pragma once
// One xPL message in memory, and its text form.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xpl/xplRef.h"
#include "xpl/xplText.h"

namespace xpl {

// One named item of a message body with its values, each at most 128 characters.
class xplMsgItem final {
public:
    static constexpr std::size_t maxValueLength = 128;

    // An item that keeps copies of its name and of the values it is given.
    explicit xplMsgItem(std::string_view itemName);
    xplMsgItem(xplMsgItem&& other) noexcept;
    xplMsgItem& operator=(xplMsgItem&& other) noexcept;
    ~xplMsgItem();

    // Appends value, split at separators into pieces of at most 128 characters; false when
    // a remainder longer than that has no separator to split at (that remainder is dropped).
    virtual bool addValue(std::string_view value, char separator);
    // The value at index, or the empty text.
    std::string getValue(std::uint32_t index) const;
    xplText getName() const { return name; }
    std::uint32_t getValueCount() const { return static_cast<std::uint32_t>(values.size()); }
    // A copy of the values, which outlives the item.
    std::vector<std::string> getValues() const { return {values.begin(), values.end()}; }

private:
    friend class xplMsg;
    friend class xplMsgReader;
    struct Copies;

    // An item of a read message, whose name and values lie in the message's block.
    xplMsgItem(xplText readName, std::span<const xplText> readValues);
    Copies& copiesOfValues();

    xplText name;
    std::span<const xplText> values;
    std::unique_ptr<Copies> copies;
};

class xplMsg final : public xplRef {
public:
    // The highest hop count a message may have.
    static constexpr std::uint32_t maxHop = 9;

    // A message of the five parts; parts the setters refuse stay empty. Never null.
    static xplMsg* create(std::string_view msgType, std::string_view source, std::string_view target,
                          std::string_view schemaClass, std::string_view schemaType);
    // The message that a zero-terminated text holds, or null when the text is refused. A message
    // read here is one heap allocation, the message with a block behind it for all it holds; a
    // refused text allocates nothing.
    static xplMsg* parse(const char* text);

    // A message deletes itself on its last release, with a block behind it or not.
    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void operator delete(void* memory) { ::operator delete(memory); }

    ~xplMsg() override;

    bool setHop(std::uint32_t hopCount);
    bool setMsgType(std::string_view type);
    bool setSource(std::string_view address);
    bool setTarget(std::string_view address);
    bool setSchemaClass(std::string_view schema);
    bool setSchemaType(std::string_view schema);

    std::uint32_t getHop() const { return hop; }
    xplText getMsgType() const { return msgType; }
    xplText getSource() const { return source; }
    xplText getTarget() const { return target; }
    xplText getSchemaClass() const { return schemaClass; }
    xplText getSchemaType() const { return schemaType; }

    void addValue(std::string_view name, std::string_view value, char separator);
    const xplMsgItem* findItem(std::string_view name) const;
    std::string getValue(std::string_view name, std::uint32_t index) const;
    std::size_t getItemCount() const { return items().size(); }
    const xplMsgItem& getItem(std::size_t index) const { return items()[index]; }

    // The held text (built first when there is none) and its length: the received bytes
    // for a message that was read, the text with its terminating zero for a built one.
    std::int32_t getText(const char** textOut);
    void discardText();

private:
    friend class xplMsgReader;

    struct Copies;

    // The bytes of a read message's block, placed behind the message in its allocation.
    struct WithBlock {
        std::size_t bytes;
    };
    static void* operator new(std::size_t size, WithBlock block);
    static void operator delete(void* memory, WithBlock block);

    // Declared out of line so that new xplMsg() does not first fill the object with zeros.
    xplMsg();
    std::int32_t buildText();
    std::span<const xplMsgItem> items() const;
    xplText keepLowered(std::string_view value, std::string Copies::*copy);

    std::uint32_t hop = 1;
    xplText msgType;
    xplText source;
    xplText target;
    xplText schemaClass;
    xplText schemaType;
    // What the fields above view when a setter was given a text of the caller's; made only
    // then, as a read message's fields view its block.
    std::unique_ptr<Copies> copies;

    // A read message's block: the text it holds, that text lower-cased (which the read parts
    // view), and the items with their values.
    std::byte* block = nullptr;
    std::string_view loweredText;
    std::span<xplMsgItem> readItems;
    // The items once addValue was called: the read ones move here, where they can grow.
    std::vector<xplMsgItem> givenItems;

    const char* text = nullptr;
    std::int32_t textLength = 0;
    std::unique_ptr<char[]> builtText;
};

}  // namespace xpl
