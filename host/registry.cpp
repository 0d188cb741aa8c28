#include "host/registry.h"

#include <algorithm>
#include <vector>

#include "host/Logger.h"
#include "host/format.h"

bool openRegistryKey(os::RegistryKey root, const char* path, os::RegistryKey* place) {
    os::RegistryKey key = 0;
    const std::uint32_t firstCode = os::openKey(root, path, os::keyRead | os::keyWow64View32, &key);
    if (firstCode == os::registrySuccess) {
        *place = key;
        return true;
    }
    const std::uint32_t secondCode = os::openKey(root, path, os::keyRead, &key);
    if (secondCode == os::registrySuccess) {
        *place = key;
        return true;
    }
    if (Logger* logger = getLogger()) {
        logger->logError(formatText("Failed to open registry key: %s, Error code with KEY_WOW64_32KEY flag = 0x%.8x, "
                                    "Error code without KEY_WOW64_32KEY flag = 0x%.8x",
                                    path, firstCode, secondCode));
    }
    return false;
}

bool readRegistryString(os::RegistryKey key, const char* name, std::string* text) {
    std::uint32_t size = 0;
    if (os::queryValue(key, name, nullptr, nullptr, &size) != os::registrySuccess) return false;
    std::vector<std::uint8_t> buffer(size);
    std::uint32_t type = 0;
    if (os::queryValue(key, name, &type, buffer.data(), &size) != os::registrySuccess || type != os::registryString) {
        return false;
    }
    if (!text) return false;
    const auto data = buffer.begin();
    const auto end = data + std::min<std::ptrdiff_t>(size, static_cast<std::ptrdiff_t>(buffer.size()));
    text->assign(data, std::find(data, end, std::uint8_t{0}));
    return true;
}

bool closeRegistryKey(os::RegistryKey key) {
    os::closeKey(key);
    return true;
}
