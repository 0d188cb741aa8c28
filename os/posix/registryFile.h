#pragma once
// The registry file on disk: read whole, and replaced whole under the writers' lock, so a
// reader sees either the old file or the new one and never a half-written one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "os/posix/registryDocument.h"

namespace os::posix {

// A registry file larger than this is refused, and no write makes one.
inline constexpr std::size_t registryFileLimit = 1 << 20;
inline constexpr std::uint32_t registryTooLarge = 1450;  // ERROR_NO_SYSTEM_RESOURCES

// The settings file: XPL_REGISTRY when set, otherwise /etc/xpl/registry.reg.
std::string registryFilePath();

// The file that holds the key of that full name. The keys under HKEY_LOCAL_MACHINE\SYSTEM are the
// programs' own registrations (the event source), written at every start: they are kept apart from
// the settings, so that no start ever changes the administrator's file, which a package ships as a
// conffile. They go to the file beside XPL_REGISTRY's with ".system" added, otherwise to
// /var/lib/kelbrin/system.reg. Every other key is the settings file's.
std::string registryFileOf(std::string_view keyName);

// Reads the file into an empty document; a missing file reads as an empty registry. A file
// that cannot be parsed yields registryCorrupt after one line on standard error that names
// the file and the line at fault.
std::uint32_t readRegistryFile(const std::string& path, RegistryDocument* document);

// Under the writers' lock, reads the file again and lets edit change it; when edit says it
// did, writes the new text beside the file, syncs it and renames it over the file. The folder
// /var/lib/kelbrin is made when missing.
std::uint32_t updateRegistryFile(const std::string& path, const std::function<bool(RegistryDocument&)>& edit);

// Tests stop a writer here, after the new file is synced and before it is renamed.
void replaceBeforeRename(void (*hook)());

}  // namespace os::posix
