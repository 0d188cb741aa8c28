/*
 * Offers registry-style keys and values on top of registry files. Opening or creating a key
 * resolves its full name, reads the file for that name and stores a snapshot of the values in a
 * shared table under a numeric handle. Queries answer from that snapshot, while writes go to the
 * file first and then into the snapshot of the handle used. One mutex guards the table and is not
 * held during file work, so a handle can be closed while a write through it is under way.
 */
#include "os/registry.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/posix/registryFile.h"

namespace os::native {

namespace {

constexpr std::uint32_t keyAllAccess = 0xF003F;
constexpr std::uint32_t invalidParameter = 87;  // ERROR_INVALID_PARAMETER
constexpr std::uint32_t badPathName = 161;      // ERROR_BAD_PATHNAME

struct PredefinedRoot {
    RegistryKey key;
    const char* name;
};
constexpr PredefinedRoot predefinedRoots[] = {{0x80000000, "HKEY_CLASSES_ROOT"},
                                              {0x80000001, "HKEY_CURRENT_USER"},
                                              {localMachine, "HKEY_LOCAL_MACHINE"},
                                              {0x80000003, "HKEY_USERS"},
                                              {0x80000005, "HKEY_CURRENT_CONFIG"}};

// What a handle stands for: the key, the rights it was opened with, and its values as the
// file held them when it was opened, with the writes made through the handle since. So
// every value read through one handle comes from one whole version of the file.
struct OpenKey {
    // The full name from the predefined root down, so that a path under this handle can be
    // appended directly.
    std::string name;
    // Recorded at opening and tested by queryValue and setValue at each call.
    std::uint32_t access = 0;
    std::vector<posix::RegistryValue> values;
};

// Guards openKeys and nextHandle.
std::mutex tableLock;
std::map<RegistryKey, OpenKey> openKeys;
RegistryKey nextHandle = 1;

// The full name of path under root, a predefined root or an open key; the caller holds the lock.
std::optional<std::string> fullName(RegistryKey root, const char* path) {
    std::string name;
    const auto predefined = std::find_if(std::begin(predefinedRoots), std::end(predefinedRoots),
                                         [root](const PredefinedRoot& candidate) { return candidate.key == root; });
    if (predefined != std::end(predefinedRoots)) {
        name = predefined->name;
    } else if (const auto open = openKeys.find(root); open != openKeys.end()) {
        name = open->second.name;
    } else {
        return std::nullopt;
    }
    // A null or empty path means the root itself. With localMachine and the path A\B the result is
    // HKEY_LOCAL_MACHINE\A\B.
    if (path && *path) name += std::string("\\") + path;
    return name;
}

// Takes the lock itself, so the caller must not hold it already.
std::optional<std::string> fullNameOf(RegistryKey root, const char* path) {
    const std::lock_guard<std::mutex> guard(tableLock);
    return fullName(root, path);
}

RegistryKey addHandle(OpenKey key) {
    const std::lock_guard<std::mutex> guard(tableLock);
    const RegistryKey handle = nextHandle++;
    openKeys.emplace(handle, std::move(key));
    return handle;
}

// A key path the file can hold: names that are not empty and fit on a line.
bool writablePath(const char* path) {
    // No path is fine: it names the root key, which adds no name of its own.
    if (!path || !*path) return true;
    const std::string_view names(path);
    if (!posix::writableName(names)) return false;
    return !names.starts_with('\\') && !names.ends_with('\\') && names.find("\\\\") == std::string_view::npos;
}

// A null name looks for the value whose name is empty. The caller holds the lock when the values
// belong to an open key.
std::vector<posix::RegistryValue>::iterator findValue(std::vector<posix::RegistryValue>& values, const char* name) {
    return std::find_if(values.begin(), values.end(), [name](const posix::RegistryValue& value) {
        return posix::sameName(value.name, name ? name : "");
    });
}

}  // namespace

// The requested access is stored without being checked here, and the handle is written to key on
// success alone. The file is read outside the table lock.
std::uint32_t openKey(RegistryKey root, const char* path, std::uint32_t access, RegistryKey* key) {
    const std::optional<std::string> name = fullNameOf(root, path);
    if (!name) return registryInvalidHandle;
    posix::RegistryDocument document;
    if (const std::uint32_t status = posix::readRegistryFile(posix::registryFileOf(*name), &document)) return status;
    if (!document.hasKey(*name)) return registryNotFound;
    *key = addHandle({*name, access, document.values(*name)});
    return registrySuccess;
}

// Reads the handle's snapshot and not the file, so changes made elsewhere after opening do not
// show. With no data buffer it reports the type and size and succeeds, which lets a caller size
// its buffer first.
std::uint32_t queryValue(RegistryKey key, const char* name, std::uint32_t* type, std::uint8_t* data,
                         std::uint32_t* size) {
    const std::lock_guard<std::mutex> guard(tableLock);
    const auto open = openKeys.find(key);
    if (open == openKeys.end()) return registryInvalidHandle;
    if (!(open->second.access & keyQueryValue)) return registryAccessDenied;
    const auto value = findValue(open->second.values, name);
    if (value == open->second.values.end()) return registryNotFound;
    // A buffer without its size could not be bounded, so it is refused.
    if (data && !size) return invalidParameter;
    const auto needed = static_cast<std::uint32_t>(value->data.size());
    if (type) *type = value->type;
    // For a value of 4 bytes and a buffer of 2, size becomes 4 and the buffer is left untouched;
    // the type has been reported by then.
    if (data && *size < needed) {
        *size = needed;
        return registryMoreData;
    }
    if (data) std::copy(value->data.begin(), value->data.end(), data);
    if (size) *size = needed;
    return registrySuccess;
}

// Opens the key if it exists, without writing the file, and adds it otherwise. Either way the
// handle gets full access.
std::uint32_t createKey(RegistryKey root, const char* path, RegistryKey* key) {
    if (!writablePath(path)) return badPathName;
    const std::optional<std::string> name = fullNameOf(root, path);
    if (!name) return registryInvalidHandle;
    const std::string file = posix::registryFileOf(*name);
    posix::RegistryDocument document;
    if (const std::uint32_t status = posix::readRegistryFile(file, &document)) return status;
    std::vector<posix::RegistryValue> values = document.values(*name);
    if (!document.hasKey(*name)) {
        // The file may have changed since the read above, so the values are taken again from the
        // document being updated, and the snapshot matches that version.
        const std::uint32_t status = posix::updateRegistryFile(file, [&](posix::RegistryDocument& current) {
            const bool added = current.addKey(*name);
            values = current.values(*name);
            return added;
        });
        if (status != registrySuccess) return status;
    }
    *key = addHandle({*name, keyAllAccess, std::move(values)});
    return registrySuccess;
}

// Stores the value in the file and then in this handle's snapshot. Other handles open on the same
// key keep the values they had.
std::uint32_t setValue(RegistryKey key, const char* name, std::uint32_t type, const std::uint8_t* data,
                       std::uint32_t size) {
    // Null data is accepted with a size of zero and stores an empty value.
    if ((!data && size > 0) || (name && !posix::writableName(name))) return invalidParameter;
    std::string keyName;
    {
        const std::lock_guard<std::mutex> guard(tableLock);
        const auto open = openKeys.find(key);
        if (open == openKeys.end()) return registryInvalidHandle;
        if (!(open->second.access & keySetValue)) return registryAccessDenied;
        // Copied because the table entry may be gone once the lock is released.
        keyName = open->second.name;
    }
    const posix::RegistryValue value{name ? name : "", type, std::vector<std::uint8_t>(data, data + size)};
    const std::string file = posix::registryFileOf(keyName);
    const std::uint32_t status = posix::updateRegistryFile(file, [&](posix::RegistryDocument& document) {
        document.setValue(keyName, value);
        return true;
    });
    // A failed update leaves the snapshot as it was, so the handle does not show a value the file
    // did not take.
    if (status != registrySuccess) return status;
    const std::lock_guard<std::mutex> guard(tableLock);
    // Looked up again, since another thread may have closed the handle during the file update; the
    // write still counts as a success then.
    if (const auto open = openKeys.find(key); open != openKeys.end()) {
        const auto existing = findValue(open->second.values, name);
        if (existing == open->second.values.end()) {
            open->second.values.push_back(value);
        } else {
            existing->type = type;
            existing->data = value.data;
        }
    }
    return registrySuccess;
}

// Drops the handle and its snapshot; the file needs nothing, as writes have already gone there.
// Closing the same handle again gives registryInvalidHandle.
std::uint32_t closeKey(RegistryKey key) {
    const std::lock_guard<std::mutex> guard(tableLock);
    if (openKeys.erase(key) > 0) return registrySuccess;
    // Predefined roots have no table entry, so closing one succeeds and changes nothing.
    const bool predefined = std::any_of(std::begin(predefinedRoots), std::end(predefinedRoots),
                                        [key](const PredefinedRoot& root) { return root.key == key; });
    return predefined ? registrySuccess : registryInvalidHandle;
}

}  // namespace os::native
