#pragma once
// One xPL message in memory, and its text form.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xpl/xplRef.h"

namespace xpl {

// One named item of a message body with its values, each at most 128 characters.
class xplMsgItem final {
public:
    static constexpr std::size_t maxValueLength = 128;

    explicit xplMsgItem(const std::string& itemName);

    // Appends value, split at separators into pieces of at most 128 characters; false when
    // a remainder longer than that has no separator to split at (that remainder is dropped).
    virtual bool addValue(const std::string& value, char separator);
    // The value at index, or the empty text.
    std::string getValue(std::uint32_t index) const;
    const std::string& getName() const { return name; }
    std::uint32_t getValueCount() const { return static_cast<std::uint32_t>(values.size()); }
    const std::vector<std::string>& getValues() const { return values; }

private:
    std::string name;
    std::vector<std::string> values;
};

class xplMsg final : public xplRef {
public:
    // A message of the five parts; parts the setters refuse stay empty. Never null.
    static xplMsg* create(const std::string& msgType, const std::string& source, const std::string& target,
                          const std::string& schemaClass, const std::string& schemaType);
    // The message that a zero-terminated text holds, or null when the text is refused.
    static xplMsg* parse(const char* text);

    ~xplMsg() override;

    bool setHop(std::uint32_t hopCount);
    bool setMsgType(const std::string& type);
    bool setSource(const std::string& address);
    bool setTarget(const std::string& address);
    bool setSchemaClass(const std::string& schema);
    bool setSchemaType(const std::string& schema);

    std::uint32_t getHop() const { return hop; }
    const std::string& getMsgType() const { return msgType; }
    const std::string& getSource() const { return source; }
    const std::string& getTarget() const { return target; }
    const std::string& getSchemaClass() const { return schemaClass; }
    const std::string& getSchemaType() const { return schemaType; }

    void addValue(const std::string& name, const std::string& value, char separator);
    xplMsgItem* findItem(const std::string& name) const;
    std::string getValue(const std::string& name, std::uint32_t index) const;
    std::size_t getItemCount() const { return items.size(); }
    const xplMsgItem& getItem(std::size_t index) const { return *items[index]; }

    // The held text (built first when there is none) and its length: the received bytes
    // for a message that was read, the text with its terminating zero for a built one.
    std::int32_t getText(const char** textOut);
    void discardText();

private:
    xplMsg() = default;
    std::int32_t buildText();
    void holdText(const char* received, std::size_t length);

    std::uint32_t hop = 1;
    std::string msgType;
    std::string source;
    std::string target;
    std::string schemaClass;
    std::string schemaType;
    std::vector<std::unique_ptr<xplMsgItem>> items;
    std::unique_ptr<char[]> text;
    std::int32_t textLength = 0;
};

}  // namespace xpl
