/*
 * Builds the security descriptor once, in the constructor, and holds it for the object's lifetime;
 * if a step fails the descriptor pointer stays null, and attributes() then returns null.
 */
#include "os/win32/pipeSecurity.h"

#include <sddl.h>

#include <string>

#include "os/win32/processUser.h"

namespace os::win32 {

namespace {

// P protects the list from inheritance; GA is full access; SY SYSTEM, BA the Administrators.
std::string descriptorText(const std::string& userSid) {
    return "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;" + userSid + ")";
}

}  // namespace

PipeSecurity::PipeSecurity() {
    const std::string userSid = processUserSid(GetCurrentProcess());
    if (userSid.empty()) return;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(descriptorText(userSid).c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return;
    // Filled in only once the conversion has succeeded, so a null descriptor marks failure. The
    // conversion allocated the descriptor, which the destructor must release with LocalFree.
    security.nLength = sizeof security;
    security.lpSecurityDescriptor = descriptor;
    security.bInheritHandle = FALSE;
}

PipeSecurity::~PipeSecurity() {
    if (security.lpSecurityDescriptor) LocalFree(security.lpSecurityDescriptor);
}

SECURITY_ATTRIBUTES* PipeSecurity::attributes() { return security.lpSecurityDescriptor ? &security : nullptr; }

}  // namespace os::win32
