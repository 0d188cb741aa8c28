#include "os/fileAccess.h"

#include <windows.h>
#include <aclapi.h>

#include "os/win32/accessList.h"

namespace os {

bool isReadableByOthers(const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, parts, nullptr, nullptr, nullptr, nullptr,
                              &descriptor) != ERROR_SUCCESS)
        return false;
    const bool readable = !win32::onlyAdministratorsMayRead(descriptor);
    LocalFree(descriptor);
    return readable;
}

// SIDs rather than names, which differ by the system's language: SYSTEM and the Administrators.
std::string keepOthersOutCommand(const std::string& path) {
    return "icacls \"" + path + "\" /inheritance:r /grant:r *S-1-5-18:F *S-1-5-32-544:F";
}

}  // namespace os
