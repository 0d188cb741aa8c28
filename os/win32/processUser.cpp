#include "os/win32/processUser.h"

#include <sddl.h>

#include <vector>

#include "os/win32/handle.h"
#include "os/win32/localMemory.h"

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
    return sidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

std::string sidText(PSID sid) {
    char* text = nullptr;
    if (!sid || !ConvertSidToStringSidA(sid, &text)) return {};
    const LocalMemory owned(text);
    return text;
}

bool trustedUser(const std::string& sid, const std::string& ownSid) {
    return !sid.empty() && (sid == systemSid || sid == ownSid);
}

}  // namespace os::win32
