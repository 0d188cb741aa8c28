/*
 * Routes each registry call to a replacement table when one is set, otherwise to the platform's
 * native function, and returns the status code unchanged. Fault lines go separately, to a chosen
 * reader or standard error. Both choices hold for the whole process and are looked up anew at each
 * call.
 */
#include "os/registry.h"

#include <cstdio>

namespace os {

namespace {
// Only the pointer is kept, so the table must live until it is replaced; its entries are called
// without a null check.
const RegistryCalls* replacement = nullptr;
RegistryFaultReader faultReader = nullptr;
}  // namespace

void readRegistryFaultsWith(RegistryFaultReader reader) { faultReader = reader; }

void tellRegistryFault(const std::string& line) {
    if (faultReader) {
        faultReader(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

std::uint32_t openKey(RegistryKey root, const char* path, std::uint32_t access, RegistryKey* key) {
    return replacement ? replacement->open(root, path, access, key) : native::openKey(root, path, access, key);
}

std::uint32_t queryValue(RegistryKey key, const char* name, std::uint32_t* type, std::uint8_t* data,
                         std::uint32_t* size) {
    return replacement ? replacement->query(key, name, type, data, size)
                       : native::queryValue(key, name, type, data, size);
}

std::uint32_t createKey(RegistryKey root, const char* path, RegistryKey* key) {
    return replacement ? replacement->create(root, path, key) : native::createKey(root, path, key);
}

std::uint32_t setValue(RegistryKey key, const char* name, std::uint32_t type, const std::uint8_t* data,
                       std::uint32_t size) {
    return replacement ? replacement->set(key, name, type, data, size)
                       : native::setValue(key, name, type, data, size);
}

std::uint32_t closeKey(RegistryKey key) { return replacement ? replacement->close(key) : native::closeKey(key); }

// Swap while no key is open: a key opened before would be passed to the other implementation
// afterwards.
void replaceRegistry(const RegistryCalls* calls) { replacement = calls; }

}  // namespace os
