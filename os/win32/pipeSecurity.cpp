#include "os/win32/pipeSecurity.h"

#include <sddl.h>

#include <string>
#include <vector>

#include "os/win32/handle.h"

namespace os::win32 {

namespace {

// The user of this process's token as an SID string ("S-1-5-21-..."), or empty.
std::string processUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    const UniqueHandle owner(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
    char* text = nullptr;
    if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
    std::string sid(text);
    LocalFree(text);
    return sid;
}

// P protects the list from inheritance; GA is full access; SY SYSTEM, BA the Administrators.
std::string descriptorText(const std::string& userSid) {
    return "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;" + userSid + ")";
}

}  // namespace

PipeSecurity::PipeSecurity() {
    const std::string userSid = processUserSid();
    if (userSid.empty()) return;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(descriptorText(userSid).c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return;
    security.nLength = sizeof security;
    security.lpSecurityDescriptor = descriptor;
    security.bInheritHandle = FALSE;
}

PipeSecurity::~PipeSecurity() {
    if (security.lpSecurityDescriptor) LocalFree(security.lpSecurityDescriptor);
}

SECURITY_ATTRIBUTES* PipeSecurity::attributes() { return security.lpSecurityDescriptor ? &security : nullptr; }

}  // namespace os::win32
