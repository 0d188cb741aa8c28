#pragma once
// A registry export file held as its lines, so that an edit changes only the lines of the
// value or key it touches and every other line, comment included, stays as it was.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/posix/registryText.h"

namespace os::posix {

struct RegistryFault {
    unsigned line = 0;
    std::string reason;
};

class RegistryDocument {
public:
    // Fills an empty document from the text of a file; on failure names the line at fault
    // and leaves the document empty.
    std::optional<RegistryFault> parse(std::string_view text);

    // Keys are full names ("HKEY_LOCAL_MACHINE\SOFTWARE\xPL"), compared regardless of case.
    // A key exists when it has a section, a section below it exists, or it is a root.
    bool hasKey(std::string_view key) const;
    // The key's values; of two with the same name, the later in the file counts.
    std::vector<RegistryValue> values(std::string_view key) const;
    // Adds a section for a key that does not exist yet; false when nothing changed.
    bool addKey(std::string_view key);
    // Replaces the value of that name, or adds it to the key's section.
    void setValue(std::string_view key, const RegistryValue& value);

    std::string text() const;

private:
    struct Entry {
        enum class Kind { other, section, value };
        Kind kind = Kind::other;
        std::string lines;  // as in the file, line ends included
        std::string key;    // a section's key, or the key a value belongs to
        RegistryValue value;
    };

    std::optional<RegistryFault> parseLines(std::string_view text);
    std::size_t endOfSection(std::size_t section) const;
    void appendSection(std::string_view key);
    void terminateLastLine();

    std::vector<Entry> entries;
    std::string lineEnd = "\n";
    bool hasHeader = false;
};

// The name of a root key as it heads a section ("HKEY_LOCAL_MACHINE"), or empty.
std::string_view rootName(std::string_view key);

}  // namespace os::posix
