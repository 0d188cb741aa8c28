#pragma once
// A file of the service's state folder that outlives a stop of the service: written whole or not at
// all, read once and removed.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace os::posix {

// Writes the bytes to a file beside path and renames it over path, readable by its owner alone;
// false when any step failed, leaving no file behind.
bool writeStateFile(const std::string& path, std::span<const std::uint8_t> bytes);
// The bytes of the regular file at path (a link is not followed), at most limit of them, and
// whatever stood at path removed; empty when there was none or it was no such file.
std::vector<std::uint8_t> takeStateFile(const std::string& path, std::size_t limit);

}  // namespace os::posix
