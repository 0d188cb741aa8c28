#pragma once
// Reading one name=value line of the xPL message text.

#include <cstddef>
#include <string>
#include <string_view>

#include "xpl/text.h"

namespace xpl {

// Reads the next non-blank line from start: the trimmed text before its first "=" becomes
// name and the trimmed text after it value; a line without "=" is all name, and value is
// then left as it was. Returns the position at which reading goes on.
inline std::size_t readNameValue(std::string_view text, std::size_t start, std::string_view& name,
                                 std::string_view& value) {
    const char* const end = text.data() + text.size();
    const char* at = skipWhiteSpace(text.data() + (start < text.size() ? start : text.size()), end);
    const char* const nameStart = at;
    while (at != end && *at != '=' && !isLineEnd(*at)) ++at;
    name = withoutTrailingBlanks(nameStart, at);
    if (at != end && *at == '=') {
        const char* valueStart = at + 1;
        while (valueStart != end && (*valueStart == ' ' || *valueStart == '\t')) ++valueStart;
        at = lineEndFrom(valueStart, end);
        value = withoutTrailingBlanks(valueStart, at);
    }
    return positionAfter(text, at);
}
std::size_t readNameValue(std::string_view text, std::size_t start, std::string& name, std::string& value);

}  // namespace xpl
