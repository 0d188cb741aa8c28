/*
 * Creates a unique folder but not the registry file in it, so a test starts with an absent file;
 * destruction removes whatever gathered there.
 */
#include <cstdlib>
#include <filesystem>

#include "privateRegistry.h"

PrivateRegistry::PrivateRegistry(std::vector<std::string> keyPaths) : keys(std::move(keyPaths)) {
    char pattern[] = "/tmp/kelbrin-registry-XXXXXX";
    if (mkdtemp(pattern)) folder = pattern;
    path = folder + "/registry.reg";
    setenv("XPL_REGISTRY", path.c_str(), 1);
}

PrivateRegistry::~PrivateRegistry() {
    unsetenv("XPL_REGISTRY");
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
}
