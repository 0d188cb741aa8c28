#pragma once
// Reading one name=value line of the xPL message text.

#include <cstddef>
#include <string>
#include <string_view>

namespace xpl {

// Reads the next non-blank line from start: the trimmed text before its first "=" becomes
// name and the trimmed text after it value; a line without "=" is all name, and value is
// then left as it was. Returns the position at which reading goes on.
std::size_t readNameValue(std::string_view text, std::size_t start, std::string_view& name, std::string_view& value);
std::size_t readNameValue(std::string_view text, std::size_t start, std::string& name, std::string& value);

}  // namespace xpl
