#pragma once
// Registry keys: the Windows registry, or on POSIX a registry export (.reg) file.
// Every call yields a Windows status code: 0 success, 2 not found, 5 access denied,
// 1009 registry database corrupt.

#include <cstdint>
#include <string>

namespace os {

// An open key: an HKEY on Windows, a handle of the file-backed registry on POSIX.
using RegistryKey = std::uintptr_t;

// HKEY_LOCAL_MACHINE, with its Windows value.
inline constexpr RegistryKey localMachine = 0x80000002;

inline constexpr std::uint32_t registryString = 1;        // REG_SZ
inline constexpr std::uint32_t registryExpandString = 2;  // REG_EXPAND_SZ
inline constexpr std::uint32_t registryBinary = 3;        // REG_BINARY
inline constexpr std::uint32_t registryDword = 4;         // REG_DWORD

inline constexpr std::uint32_t registrySuccess = 0;
inline constexpr std::uint32_t registryNotFound = 2;       // ERROR_FILE_NOT_FOUND
inline constexpr std::uint32_t registryAccessDenied = 5;   // ERROR_ACCESS_DENIED
inline constexpr std::uint32_t registryInvalidHandle = 6;  // ERROR_INVALID_HANDLE
inline constexpr std::uint32_t registryMoreData = 234;     // ERROR_MORE_DATA
inline constexpr std::uint32_t registryCorrupt = 1009;     // ERROR_BADDB

inline constexpr std::uint32_t keyQueryValue = 0x0001;   // KEY_QUERY_VALUE
inline constexpr std::uint32_t keySetValue = 0x0002;     // KEY_SET_VALUE
inline constexpr std::uint32_t keyRead = 0x20019;        // KEY_READ
inline constexpr std::uint32_t keyWow64View32 = 0x0200;  // KEY_WOW64_32KEY

// RegOpenKeyExA: opens path under root (a predefined root or an open key).
std::uint32_t openKey(RegistryKey root, const char* path, std::uint32_t access, RegistryKey* key);
// RegQueryValueExA: type and data may be null; with no data only the size is asked for.
// A data buffer smaller than the value gives registryMoreData and the size needed.
std::uint32_t queryValue(RegistryKey key, const char* name, std::uint32_t* type, std::uint8_t* data,
                         std::uint32_t* size);
// RegCreateKeyA: opens path under root for reading and writing, creating it when missing.
std::uint32_t createKey(RegistryKey root, const char* path, RegistryKey* key);
// RegSetValueExA.
std::uint32_t setValue(RegistryKey key, const char* name, std::uint32_t type, const std::uint8_t* data,
                       std::uint32_t size);
// RegCloseKey.
std::uint32_t closeKey(RegistryKey key);

// Where a registry that refuses what it holds says why, in one line for a person (POSIX: "Registry
// file F, line N: reason"; the Windows registry tells nothing of the kind): standard error, unless
// the program names a reader of its own. nullptr restores standard error.
using RegistryFaultReader = void (*)(const std::string& line);
void readRegistryFaultsWith(RegistryFaultReader reader);
// Hands such a line to the reader; for the registry's implementation.
void tellRegistryFault(const std::string& line);

// Tests stand in for the registry (to cause faults); nullptr restores the system's own.
struct RegistryCalls {
    decltype(&openKey) open;
    decltype(&queryValue) query;
    decltype(&createKey) create;
    decltype(&setValue) set;
    decltype(&closeKey) close;
};
void replaceRegistry(const RegistryCalls* calls);

namespace native {
std::uint32_t openKey(RegistryKey root, const char* path, std::uint32_t access, RegistryKey* key);
std::uint32_t queryValue(RegistryKey key, const char* name, std::uint32_t* type, std::uint8_t* data,
                         std::uint32_t* size);
std::uint32_t createKey(RegistryKey root, const char* path, RegistryKey* key);
std::uint32_t setValue(RegistryKey key, const char* name, std::uint32_t type, const std::uint8_t* data,
                       std::uint32_t size);
std::uint32_t closeKey(RegistryKey key);
}  // namespace native

}  // namespace os
