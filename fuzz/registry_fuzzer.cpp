// Feeds arbitrary texts to the Linux registry file reader: a text it refuses leaves the
// document empty, a text it reads comes back byte for byte, and a value written into it keeps
// every other value and gives a text that reads again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "os/posix/registryDocument.h"
#include "os/registry.h"

namespace {

using os::posix::RegistryDocument;
using os::posix::RegistryValue;

constexpr std::string_view settingsKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\xPL";

void check(bool holds) {
    if (!holds) std::abort();
}

bool sameValue(const RegistryValue& left, const RegistryValue& right) {
    return os::posix::sameName(left.name, right.name) && left.type == right.type && left.data == right.data;
}

// The values of the key but the one named name.
std::vector<RegistryValue> valuesBut(const RegistryDocument& document, std::string_view name) {
    std::vector<RegistryValue> values = document.values(settingsKey);
    std::erase_if(values, [name](const RegistryValue& value) { return os::posix::sameName(value.name, name); });
    return values;
}

void checkWrite(RegistryDocument& document) {
    const RegistryValue written{"ListenOnAddress", os::registryString, {'1', '.', '2', '.', '3', '.', '4', 0}};
    const std::vector<RegistryValue> others = valuesBut(document, written.name);
    document.setValue(settingsKey, written);

    RegistryDocument reread;
    check(!reread.parse(document.text()));
    const std::vector<RegistryValue> kept = valuesBut(reread, written.name);
    check(kept.size() == others.size());
    for (std::size_t index = 0; index < kept.size(); ++index) check(sameValue(kept[index], others[index]));
    bool found = false;
    for (const RegistryValue& value : reread.values(settingsKey)) found = found || sameValue(value, written);
    check(found);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    RegistryDocument document;
    if (document.parse(text)) {
        check(document.text().empty() && document.values(settingsKey).empty());
        return 0;
    }
    check(document.text() == text);
    checkWrite(document);
    return 0;
}
