#pragma once
// The value syntax of a registry export file: quoted texts with \\ and \" escapes,
// dword: numbers, hex: byte lists, and the UTF-16LE form in which regedit writes the
// string types. Values are held as the ANSI calls see them; ANSI here is UTF-8.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace os::posix {

struct RegistryValue {
    std::string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

// Reads the quoted text that starts at line[position]; leaves position past the closing
// quote. On failure yields false with a reason in *error.
bool readQuoted(std::string_view line, std::size_t& position, std::string* text, std::string* error);
std::string quoted(std::string_view text);

// Reads the comma-separated bytes of one line of a hex list into *bytes; *continues tells
// whether the line ends with the backslash that carries the list on to the next line.
bool readHexBytes(std::string_view segment, std::vector<std::uint8_t>* bytes, bool* continues, std::string* error);

// Reads the digits after "dword:".
bool readDword(std::string_view digits, std::uint32_t* number, std::string* error);

// REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ are UTF-16LE in the file.
bool storedAsUtf16(std::uint32_t type);
std::vector<std::uint8_t> utf16ToAnsi(const std::vector<std::uint8_t>& utf16);
std::vector<std::uint8_t> ansiToUtf16(const std::vector<std::uint8_t>& ansi);

// The value as regedit writes it, long hex lists wrapped with lineEnd.
std::string formatValue(const RegistryValue& value, std::string_view lineEnd);

// A key or value name that a line of the file can hold: no control character but tab.
bool writableName(std::string_view name);

// Names of keys and values compare regardless of letter case, as on Windows.
bool sameName(std::string_view left, std::string_view right);
std::string_view trimmed(std::string_view text);

}  // namespace os::posix
