/*
 * Carries the portable registry calls to the Windows API and returns the system's status codes as
 * unsigned numbers. Each key passes through handleOf first, so a predefined root and a key opened
 * here are accepted alike. A key that openKey or createKey hands out stays open until closeKey.
 */
#include "os/registry.h"

#include <windows.h>

namespace os::native {

namespace {

// The predefined roots are sign-extended 32-bit values in a 64-bit program's HKEY.
HKEY handleOf(RegistryKey key) {
    // In a 64-bit program 0x80000002 becomes 0xFFFFFFFF80000002: the cast to LONG makes it
    // negative, and widening repeats the sign. Other keys pass unchanged.
    if (key >= 0x80000000 && key <= 0x80000006) {
        return reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(static_cast<DWORD>(key))));
    }
    return reinterpret_cast<HKEY>(key);
}

}  // namespace

std::uint32_t openKey(RegistryKey root, const char* path, std::uint32_t access, RegistryKey* key) {
    HKEY opened = nullptr;
    const LONG status = RegOpenKeyExA(handleOf(root), path, 0, access, &opened);
    if (status == ERROR_SUCCESS) *key = reinterpret_cast<RegistryKey>(opened);
    return static_cast<std::uint32_t>(status);
}

std::uint32_t queryValue(RegistryKey key, const char* name, std::uint32_t* type, std::uint8_t* data,
                         std::uint32_t* size) {
    DWORD valueType = 0;
    DWORD valueSize = size ? *size : 0;
    const LONG status =
        RegQueryValueExA(handleOf(key), name, nullptr, type ? &valueType : nullptr, data, size ? &valueSize : nullptr);
    // ERROR_MORE_DATA means the buffer was too small; the size passed back then tells the caller
    // how much to allocate. After other errors the caller's type and size stay untouched.
    if (type && (status == ERROR_SUCCESS || status == ERROR_MORE_DATA)) *type = valueType;
    if (size && (status == ERROR_SUCCESS || status == ERROR_MORE_DATA)) *size = valueSize;
    return static_cast<std::uint32_t>(status);
}

std::uint32_t createKey(RegistryKey root, const char* path, RegistryKey* key) {
    HKEY created = nullptr;
    const LONG status = RegCreateKeyA(handleOf(root), path, &created);
    if (status == ERROR_SUCCESS) *key = reinterpret_cast<RegistryKey>(created);
    return static_cast<std::uint32_t>(status);
}

std::uint32_t setValue(RegistryKey key, const char* name, std::uint32_t type, const std::uint8_t* data,
                       std::uint32_t size) {
    return static_cast<std::uint32_t>(RegSetValueExA(handleOf(key), name, 0, type, data, size));
}

std::uint32_t closeKey(RegistryKey key) { return static_cast<std::uint32_t>(RegCloseKey(handleOf(key))); }

}  // namespace os::native
