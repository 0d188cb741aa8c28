/*
 * Turns the text of a registry export into a list of entries, answers lookups from that list and
 * edits it in place. parse hands the text to parseLines, which splits it and passes a line to
 * readSection or readValue according to its first character. A hex value may span lines, so the
 * readers share one line index and move it forward as they take continuation lines. An entry keeps
 * its raw lines beside the decoded key and value: text() joins the raw lines, while lookups use
 * the decoded part, so an edit has to change both together. The header flag and line end found
 * while parsing decide what later edits write.
 */
#include "os/posix/registryDocument.h"

#include <algorithm>
#include <cstdio>

#include "os/registry.h"

namespace os::posix {

namespace {

constexpr std::string_view header = "Windows Registry Editor Version 5.00";
constexpr std::string_view utf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view roots[] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT", "HKEY_USERS",
                                      "HKEY_CURRENT_CONFIG"};

std::string_view withoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    // The length test comes first so that sameName gets two views of equal length. Unlike
    // starts_with, this ignores ASCII case, so DWORD: and HEX: are read as well.
    return text.size() >= prefix.size() && sameName(text.substr(0, prefix.size()), prefix);
}

// True for key itself and for every key below it.
bool isWithin(std::string_view candidate, std::string_view key) {
    // The character after the prefix must be a backslash: HKEY_USERS\Soft is no parent of
    // HKEY_USERS\Software, where that character is a w. The size test ahead of it keeps the index
    // inside candidate.
    return startsWith(candidate, key) && (candidate.size() == key.size() || candidate[key.size()] == '\\');
}

// Control characters other than tab and line ends do not occur in a text file.
std::optional<RegistryFault> binaryFault(std::string_view text) {
    // Tested before the scan below, which would otherwise stop at the zero half of the first
    // UTF-16 letter and give a less helpful reason.
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
        return RegistryFault{1, "the file is UTF-16; save it as UTF-8"};
    }
    const auto binary = std::find_if(text.begin(), text.end(), [](char character) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
        // character without this cast.
        const auto byte = static_cast<unsigned char>(character);
        return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
    });
    if (binary == text.end()) return std::nullopt;
    char reason[64];
    std::snprintf(reason, sizeof reason, "byte 0x%02x is not text: this is not a registry file",
                  static_cast<unsigned char>(*binary));
    return RegistryFault{static_cast<unsigned>(std::count(text.begin(), binary, '\n') + 1), reason};
}

std::optional<std::string> readSection(std::string_view line, std::string* key) {
    // parseLines passes a trimmed line that starts with [, so back() has a character to read. A
    // lone [ fails here, which leaves at least two characters for the substr below.
    if (line.back() != ']') return "the [key] line has no closing ]";
    const std::string_view name = line.substr(1, line.size() - 2);
    if (name.starts_with('-')) return "key deletions ([-key]) have no place in a registry file";
    // This also refuses [], since an empty name matches no root, so name.back() below has a
    // character to look at.
    if (rootName(name).empty()) return "the key must start with a root key such as HKEY_LOCAL_MACHINE";
    if (name.find("\\\\") != std::string_view::npos || name.back() == '\\') return "the key has an empty name";
    *key = std::string(name);
    return std::nullopt;
}

bool readValueType(std::string_view data, std::uint32_t* type, std::size_t* listStart) {
    if (startsWith(data, "hex:")) {
        *type = registryBinary;
        *listStart = 4;
        return true;
    }
    if (!startsWith(data, "hex(")) return false;
    const std::size_t close = data.find("):");
    std::string ignored;
    // The digits start at index 4, so a close of 5 to 12 means one to eight of them. In hex(2):
    // close is 5, the type is 2 and the list starts at 7. The reason from readDword is dropped
    // because readHexValue gives its own.
    if (close == std::string_view::npos || close < 5 || close > 12 || !readDword(data.substr(4, close - 4), type, &ignored)) {
        return false;
    }
    *listStart = close + 2;
    return true;
}

// Reads a hex list from data on, following its continuation lines; index ends on its last line.
bool readHexValue(std::string_view data, const std::vector<std::string_view>& lines, std::size_t& index,
                  std::string* entryLines, RegistryValue* value, std::string* reason) {
    std::size_t listStart = 0;
    if (!readValueType(data, &value->type, &listStart)) {
        *reason = "expected hex: or hex(type): before the byte list";
        return false;
    }
    bool continues = false;
    if (!readHexBytes(data.substr(listStart), &value->data, &continues, reason)) return false;
    // The raw line, line end included, joins entryLines so that text() gives it back unchanged. As
    // index moves first, a bad byte is reported on the continuation line that holds it.
    while (continues) {
        if (index + 1 >= lines.size()) {
            *reason = "the hex list goes on past the end of the file";
            return false;
        }
        *entryLines += lines[++index];
        if (!readHexBytes(withoutLineEnd(lines[index]), &value->data, &continues, reason)) return false;
    }
    // Text types are UTF-16 in a hex list but are held as UTF-8 bytes, the same form that a quoted
    // value gets. The parity test has to come first, because utf16ToAnsi passes over an odd last
    // byte without a word.
    if (storedAsUtf16(value->type)) {
        if (value->data.size() % 2 != 0) {
            *reason = "a text type needs UTF-16 data: an even number of bytes";
            return false;
        }
        value->data = utf16ToAnsi(value->data);
    }
    return true;
}

bool readData(std::string_view data, const std::vector<std::string_view>& lines, std::size_t& index,
              std::string* entryLines, RegistryValue* value, std::string* reason) {
    if (data.starts_with('"')) {
        std::size_t position = 0;
        std::string text;
        if (!readQuoted(data, position, &text, reason)) return false;
        // Nothing but spaces and tabs may follow the closing quote, so even a ; comment behind a
        // value is a fault.
        if (!trimmed(data.substr(position)).empty()) {
            *reason = "unexpected text after the value";
            return false;
        }
        value->type = registryString;
        value->data.assign(text.begin(), text.end());
        // The quoted form leaves out the terminating NUL; it is added here, and formatValue takes
        // it off again when it writes the text.
        value->data.push_back(0);
        return true;
    }
    if (startsWith(data, "dword:")) {
        std::uint32_t number = 0;
        if (!readDword(data.substr(6), &number, reason)) return false;
        value->type = registryDword;
        // Lowest byte first: dword:00000102 becomes 02 01 00 00. formatValue puts the bytes
        // together in the same order.
        value->data = {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                       static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)};
        return true;
    }
    // The test stops short of the colon, so that a malformed hex type gets the more exact reason
    // from readHexValue.
    if (startsWith(data, "hex")) return readHexValue(data, lines, index, entryLines, value, reason);
    *reason = data.starts_with('-') ? "value deletions (=-) have no place in a registry file"
                                    : "expected a \"text\", dword: or hex: value";
    return false;
}

// Reads the value that starts at lines[index] and leaves index on its last line. A failure has to
// fill reason, since parseLines looks at that and not at the result.
bool readValue(const std::vector<std::string_view>& lines, std::size_t& index, std::string* entryLines,
               RegistryValue* value, std::string* reason) {
    const std::string_view line = trimmed(withoutLineEnd(lines[index]));
    std::size_t position = 1;  // past the @ that names the default value
    if (line[0] == '"') {
        position = 0;
        if (!readQuoted(line, position, &value->name, reason)) return false;
    }
    const std::string_view rest = trimmed(line.substr(position));
    if (!rest.starts_with('=')) {
        *reason = "expected = after the value name";
        return false;
    }
    return readData(trimmed(rest.substr(1)), lines, index, entryLines, value, reason);
}

// The views keep their line feeds and together make up the whole text: "a\nb" gives "a\n" and "b",
// and an empty text gives no lines. They point into text, which must outlive them.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t newline = text.find('\n', start);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

}  // namespace

// Compares the part before the first backslash, or the whole key when there is none. The result is
// the spelling in roots, not the caller's, and stays valid after key is gone.
std::string_view rootName(std::string_view key) {
    const std::string_view first = key.substr(0, key.find('\\'));
    for (const std::string_view root : roots) {
        if (sameName(first, root)) return root;
    }
    return {};
}

// parseLines may stop after storing some entries. Clearing them here keeps half a file from being
// looked up or written back.
std::optional<RegistryFault> RegistryDocument::parse(std::string_view text) {
    auto fault = parseLines(text);
    if (fault) {
        entries.clear();
        hasHeader = false;
    }
    return fault;
}

std::optional<RegistryFault> RegistryDocument::parseLines(std::string_view text) {
    if (auto fault = binaryFault(text)) return fault;
    const std::vector<std::string_view> lines = splitLines(text);
    // The first line decides the line end for whatever is written later; lines already in the file
    // keep their own. With no line end on the first line, the default "\n" stays.
    if (!lines.empty() && lines[0].ends_with("\r\n")) lineEnd = "\r\n";
    std::string currentKey;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        std::string_view content = withoutLineEnd(lines[index]);
        // The mark is taken off this view only. entry.lines still holds it, so text() returns it
        // at the front of the file.
        if (index == 0 && content.starts_with(utf8Mark)) content.remove_prefix(utf8Mark.size());
        const std::string_view line = trimmed(content);
        Entry entry;
        entry.lines = lines[index];
        std::string reason;
        // Tested ahead of the header, so blank lines and comments may stand before it.
        if (line.empty() || line[0] == ';') {
            // blank lines and comments stay as they are
        } else if (!hasHeader) {
            if (line != header) reason = "the first line must be \"Windows Registry Editor Version 5.00\"";
            // Set even when the line is wrong; the fault returned below makes parse reset it.
            hasHeader = true;
        } else if (line[0] == '[') {
            if (auto fault = readSection(line, &entry.key)) reason = *fault;
            entry.kind = Entry::Kind::section;
            currentKey = entry.key;
        } else if (line[0] == '"' || line[0] == '@') {
            entry.kind = Entry::Kind::value;
            entry.key = currentKey;
            if (currentKey.empty()) {
                reason = "a value must come after a [key] line";
            } else {
                readValue(lines, index, &entry.lines, &entry.value, &reason);
            }
        } else {
            reason = "expected a [key] line, a \"name\"=value line or a ; comment";
        }
        if (!reason.empty()) return RegistryFault{static_cast<unsigned>(index + 1), reason};
        entries.push_back(std::move(entry));
    }
    return std::nullopt;
}

bool RegistryDocument::hasKey(std::string_view key) const {
    // rootName gives just the part before the first backslash, so HKEY_USERS passes without any
    // section, while HKEY_USERS\A has to be found among the sections below.
    if (sameName(rootName(key), key)) return true;
    return std::any_of(entries.begin(), entries.end(), [key](const Entry& entry) {
        return entry.kind == Entry::Kind::section && isWithin(entry.key, key);
    });
}

// Gathers values by their own key, so several sections for one key count as one. A later duplicate
// takes the place of the earlier one, which keeps the order of first appearance.
std::vector<RegistryValue> RegistryDocument::values(std::string_view key) const {
    std::vector<RegistryValue> found;
    for (const Entry& entry : entries) {
        if (entry.kind != Entry::Kind::value || !sameName(entry.key, key)) continue;
        const auto same = std::find_if(found.begin(), found.end(), [&entry](const RegistryValue& value) {
            return sameName(value.name, entry.value.name);
        });
        if (same == found.end()) {
            found.push_back(entry.value);
        } else {
            *same = entry.value;
        }
    }
    return found;
}

// A key that exists merely through a section below it gets no section of its own here; setValue
// adds one when it needs a place for a value.
bool RegistryDocument::addKey(std::string_view key) {
    if (hasKey(key)) return false;
    appendSection(key);
    return true;
}

void RegistryDocument::setValue(std::string_view key, const RegistryValue& value) {
    std::optional<std::size_t> existing;
    std::optional<std::size_t> section;
    // The loop runs to the end so that the last match wins. Of two values with one name, values()
    // returns the later; changing the earlier would have no visible effect.
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const Entry& entry = entries[index];
        if (!sameName(entry.key, key)) continue;
        if (entry.kind == Entry::Kind::section) section = index;
        if (entry.kind == Entry::Kind::value && sameName(entry.value.name, value.name)) existing = index;
    }
    if (existing) {
        Entry& entry = entries[*existing];
        // The name keeps the file's spelling: setting port where the file has Port leaves Port. It
        // is copied first because the assignment below overwrites it.
        const std::string name = entry.value.name;
        entry.value = value;
        entry.value.name = name;
        entry.lines = formatValue(entry.value, lineEnd);
        return;
    }
    if (!section) {
        appendSection(key);
        // appendSection puts the section last, even when it also inserts a header at the front, so
        // its index is found from the size afterwards.
        section = entries.size() - 1;
    }
    const std::size_t position = endOfSection(*section);
    // The line ahead of the new one may be the file's last and lack a line end; without this the
    // new value would run on behind it.
    if (!entries[position - 1].lines.ends_with('\n')) entries[position - 1].lines += lineEnd;
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(position),
                   Entry{Entry::Kind::value, formatValue(value, lineEnd), std::string(key), value});
}

std::string RegistryDocument::text() const {
    std::string text;
    for (const Entry& entry : entries) text += entry.lines;
    return text;
}

// The place after the section's last value, ahead of comments that lead to the next key.
std::size_t RegistryDocument::endOfSection(std::size_t section) const {
    // Starts at the heading, so a section without values takes its first one right below it. With
    // the section at 4, a value at 5, a comment at 6 and the next section at 7, the result is 6.
    std::size_t last = section;
    for (std::size_t index = section + 1; index < entries.size() && entries[index].kind != Entry::Kind::section; ++index) {
        if (entries[index].kind == Entry::Kind::value) last = index;
    }
    return last + 1;
}

void RegistryDocument::appendSection(std::string_view key) {
    // Without a header the document is empty or holds just blank lines and comments. The header
    // goes ahead of them, as parseLines accepts nothing else as the first other line.
    if (!hasHeader) {
        // The UTF-8 mark counts only in front of the file's first line.
        std::string first = std::string(header) + lineEnd;
        if (!entries.empty() && entries.front().lines.starts_with(utf8Mark)) {
            entries.front().lines.erase(0, utf8Mark.size());
            first.insert(0, utf8Mark);
        }
        entries.insert(entries.begin(), Entry{Entry::Kind::other, first, {}, {}});
        hasHeader = true;
    }
    // Must come before the blank line is added: on an unfinished last line, that line end would
    // merely complete it and no blank line would appear.
    terminateLastLine();
    entries.push_back(Entry{Entry::Kind::other, lineEnd, {}, {}});
    entries.push_back(Entry{Entry::Kind::section, "[" + std::string(key) + "]" + lineEnd, std::string(key), {}});
}

void RegistryDocument::terminateLastLine() {
    if (!entries.empty() && !entries.back().lines.ends_with('\n')) entries.back().lines += lineEnd;
}

}  // namespace os::posix
