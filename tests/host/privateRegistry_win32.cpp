/*
 * Deletes the listed keys with their subtrees through their parent keys, at construction and again
 * at destruction; a key whose parent cannot be opened is skipped.
 */
#include <windows.h>

#include "privateRegistry.h"

PrivateRegistry::PrivateRegistry(std::vector<std::string> keyPaths) : keys(std::move(keyPaths)) { removeKeys(); }

PrivateRegistry::~PrivateRegistry() { removeKeys(); }

// The keys live in the program's own registry view, where its writes go.
void PrivateRegistry::removeKeys() {
    for (const std::string& key : keys) {
        // For SOFTWARE\KelbrinTests\registry the parent is SOFTWARE\KelbrinTests and the deleted
        // name is registry.
        const std::size_t slash = key.rfind('\\');
        HKEY parent = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.substr(0, slash).c_str(), 0, KEY_ALL_ACCESS,
                          &parent) != ERROR_SUCCESS) {
            continue;
        }
        RegDeleteTreeA(parent, key.substr(slash + 1).c_str());
        RegDeleteKeyA(parent, key.substr(slash + 1).c_str());
        RegCloseKey(parent);
    }
}
