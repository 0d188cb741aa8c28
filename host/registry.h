#pragma once
// Reading settings from the registry.

#include <cstdint>
#include <string>

#include "os/registry.h"

// Opens path under root for reading, the 32-bit view first; files an error event when
// both attempts fail. The key stored in *place belongs to the caller.
bool openRegistryKey(os::RegistryKey root, const char* path, os::RegistryKey* place);
// The same, filing nothing: os::registrySuccess, or the status of the attempt without the view.
std::uint32_t openRegistryKeyQuietly(os::RegistryKey root, const char* path, os::RegistryKey* place);

// Reads a REG_SZ value into *text (its former content replaced). No other type is read.
bool readRegistryString(os::RegistryKey key, const char* name, std::string* text);

bool closeRegistryKey(os::RegistryKey key);

// Has the process's Logger file what the registry says of a file it refuses, as a line beside the
// event that the failed open files, where it used to go to standard error alone; false restores
// standard error.
void fileRegistryFaults(bool filed);
