#pragma once
// One look at a received text: where the parts of the message it holds lie, before anything
// is copied, so that the message can then be made with one allocation of the exact size.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace xpl {

// One name=value line of the header or of the body, in the received text; a line without "="
// has an empty value at its end. Plain pointers and sizes, so that a table of lines on
// the stack is made without writing to it.
struct ScannedLine {
    const char* nameAt;
    std::size_t nameSize;
    const char* valueAt;
    std::size_t valueSize;
    // For a body line: the index of the item it adds values to, given when the items are made.
    std::uint32_t item;
    // For a body line: the pieces that its value is cut into.
    std::uint32_t pieces;

    std::string_view name() const { return std::string_view(nameAt, nameSize); }
    std::string_view value() const { return std::string_view(valueAt, valueSize); }
};

struct Scan {
    std::string_view msgType;
    std::string_view schema;
    // The header's lines come first in the table, then the body's.
    std::size_t headerLines = 0;
    // All lines read, also those beyond the table's capacity.
    std::size_t lines = 0;
    // The pieces that the body's values are cut into.
    std::size_t pieces = 0;
    // The bytes the message holds: up to just past the line end of the body's closing line.
    std::size_t length = 0;

    bool overflows(std::span<const ScannedLine> table) const { return lines > table.size(); }
};

// Reads the message's layout from text (whose byte at text.size() is zero) up to its first zero
// byte; false when the text holds no message. Lines beyond the table's capacity are counted but not kept; with no table at
// all, only the verdict, the type, the schema and the length are read.
bool scanMessage(std::string_view text, std::span<ScannedLine> table, Scan& scan);

// A received text that holds a message, as a relay takes it: the bytes the message holds and its
// schema line, both views of the text.
struct RelayedText {
    std::string_view text;
    std::string_view schema;
};

// Whether text (whose byte at text.size() is zero) holds a message, read no further than a relay
// needs: the verdict of the reader, which reads up to the first zero byte, and the bytes its
// message would hold.
bool scanRelayed(std::string_view text, RelayedText& relayed);

// Whether a schema line names a heartbeat that announces an application (hbeat.app or
// config.app), read as the reader reads it.
bool isAnnouncementSchema(std::string_view schemaLine);

}  // namespace xpl
