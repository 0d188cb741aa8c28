#pragma once
// A registry of the test's own. On Linux a fresh registry file in a temporary folder, named
// by XPL_REGISTRY; on Windows the given keys under HKEY_LOCAL_MACHINE, removed before and
// after the test.

#include <string>
#include <vector>

class PrivateRegistry {
public:
    explicit PrivateRegistry(std::vector<std::string> keys);
    ~PrivateRegistry();
    PrivateRegistry(const PrivateRegistry&) = delete;
    PrivateRegistry& operator=(const PrivateRegistry&) = delete;

    // The registry file on Linux; empty on Windows.
    const std::string& file() const { return path; }

private:
    void removeKeys();

    std::vector<std::string> keys;
    std::string folder;
    std::string path;
};
