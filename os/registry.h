#pragma once
// Registry keys: the Windows registry, or on POSIX a registry export (.reg) file.
// Every call yields a Windows status code: 0 success, 2 not found, 5 access denied,
// 1009 registry database corrupt.

#include <cstdint>

namespace os {

// An open key: an HKEY on Windows, a handle of the file-backed registry on POSIX.
using RegistryKey = std::uintptr_t;

// HKEY_LOCAL_MACHINE, with its Windows value.
inline constexpr RegistryKey localMachine = 0x80000002;

inline constexpr std::uint32_t registryString = 1;        // REG_SZ
inline constexpr std::uint32_t registryExpandString = 2;  // REG_EXPAND_SZ
inline constexpr std::uint32_t registryBinary = 3;        // REG_BINARY
inline constexpr std::uint32_t registryDword = 4;         // REG_DWORD

}  // namespace os
