/*
 * Opens registry keys for reading and copies string values out of them. Both ways of opening share
 * tryBothViews and differ in what a failure leaves behind: an error event or a status code. What
 * is filed goes to the process's Logger, and is dropped when there is none.
 */
#include "host/registry.h"

#include <algorithm>
#include <vector>

#include "host/Logger.h"
#include "host/format.h"

namespace {

// withoutView keeps its initial success when the second attempt is not made, so it says something
// only after withView32 has failed.
struct Attempts {
    std::uint32_t withView32 = os::registrySuccess;
    std::uint32_t withoutView = os::registrySuccess;
    bool opened() const { return withView32 == os::registrySuccess || withoutView == os::registrySuccess; }
};

// *place is written only when an attempt succeeded; otherwise the caller's key stays as it was.
Attempts tryBothViews(os::RegistryKey root, const char* path, os::RegistryKey* place) {
    Attempts attempts;
    os::RegistryKey key = 0;
    attempts.withView32 = os::openKey(root, path, os::keyRead | os::keyWow64View32, &key);
    if (attempts.withView32 != os::registrySuccess) attempts.withoutView = os::openKey(root, path, os::keyRead, &key);
    if (attempts.opened()) *place = key;
    return attempts;
}

}  // namespace

bool openRegistryKey(os::RegistryKey root, const char* path, os::RegistryKey* place) {
    const Attempts attempts = tryBothViews(root, path, place);
    if (attempts.opened()) return true;
    if (Logger* logger = getLogger()) {
        logger->logError(formatText("Failed to open registry key: %s, Error code with KEY_WOW64_32KEY flag = 0x%.8x, "
                                    "Error code without KEY_WOW64_32KEY flag = 0x%.8x",
                                    path, attempts.withView32, attempts.withoutView));
    }
    return false;
}

std::uint32_t openRegistryKeyQuietly(os::RegistryKey root, const char* path, os::RegistryKey* place) {
    const Attempts attempts = tryBothViews(root, path, place);
    return attempts.opened() ? os::registrySuccess : attempts.withoutView;
}

// Asks twice, first for the size and then for the type and the bytes. *text is left alone whenever
// the result is false.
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
    // The second query may have changed size, so it is held to the buffer's length. The text ends
    // at the first zero byte, or at the end of the data if there is none: the bytes a, b, 0, c
    // give "ab".
    const auto end = data + std::min<std::ptrdiff_t>(size, static_cast<std::ptrdiff_t>(buffer.size()));
    text->assign(data, std::find(data, end, std::uint8_t{0}));
    return true;
}

namespace {

// Looks the Logger up for each line, so none need exist when the filing is switched on.
void fileFault(const std::string& line) {
    if (Logger* logger = getLogger()) logger->logDetail(Logger::errorType, line);
}

}  // namespace

void fileRegistryFaults(bool filed) { os::readRegistryFaultsWith(filed ? fileFault : nullptr); }

bool closeRegistryKey(os::RegistryKey key) {
    os::closeKey(key);
    return true;
}
