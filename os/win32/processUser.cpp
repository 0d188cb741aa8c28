#include "os/win32/processUser.h"

#include <sddl.h>

#include <vector>

#include "os/win32/handle.h"

namespace os::win32 {

namespace {

constexpr const char* systemSid = "S-1-5-18";

}  // namespace

std::string processUserSid(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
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

bool trustedUser(const std::string& sid, const std::string& ownSid) {
    return !sid.empty() && (sid == systemSid || sid == ownSid);
}

}  // namespace os::win32
