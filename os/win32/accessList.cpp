/*
 * Turns the owner and access list of a Windows security descriptor into plain values and texts.
 * For a path, it opens the object, fetches its descriptor and reads that entry by entry; one entry
 * that cannot be converted gives up the whole list. The results hold SIDs as text, which a
 * separate lookup turns into account names for display.
 */
#include "os/win32/accessList.h"

// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include "os/win32/handle.h"
#include "os/win32/localMemory.h"
#include "os/win32/processUser.h"

namespace os::win32 {

namespace {

std::optional<AccessEntry> readEntry(const ACE_HEADER* header) {
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) return std::nullopt;
    // An allowing and a denying entry are laid out alike: the header, the mask, the SID.
    const auto* entry = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
    // SidStart is only the first DWORD of the SID, which runs on past the end of the struct.
    const std::string sid = sidText(const_cast<DWORD*>(&entry->SidStart));
    if (sid.empty()) return std::nullopt;
    // An inherit-only entry does not apply to the object itself, only to what is made inside it,
    // so it is kept but marked.
    return AccessEntry{header->AceType == ACCESS_ALLOWED_ACE_TYPE, entry->Mask, sid,
                       (header->AceFlags & INHERIT_ONLY_ACE) != 0};
}

}  // namespace

std::optional<AccessList> readAccessList(PSECURITY_DESCRIPTOR descriptor) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    AccessList result;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || (result.owner = sidText(owner)).empty())
        return std::nullopt;
    PACL list = nullptr;
    BOOL present = FALSE;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted)) return std::nullopt;
    // Windows treats a null list like an absent one, as granting everyone full access; a present
    // list without entries grants nobody any.
    result.present = present && list;
    for (DWORD index = 0; result.present && index < list->AceCount; ++index) {
        void* header = nullptr;
        if (!GetAce(list, index, &header)) return std::nullopt;
        const std::optional<AccessEntry> entry = readEntry(static_cast<const ACE_HEADER*>(header));
        if (!entry) return std::nullopt;
        result.entries.push_back(*entry);
    }
    return result;
}

std::optional<AccessList> readFileAccessList(const std::string& path, bool& notFound) {
    // Backup semantics are what let a folder be opened.
    const UniqueHandle file = ownedHandle(CreateFileA(path.c_str(), READ_CONTROL,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                      OPEN_EXISTING,
                                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    notFound = !file && (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND);
    if (!file) return std::nullopt;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return std::nullopt;
    // The owner and list pointers lead into this block, so it must outlive the reading.
    const LocalMemory owned(descriptor);
    return readAccessList(descriptor);
}

std::string accountName(const std::string& sid) {
    PSID binary = nullptr;
    if (!ConvertStringSidToSidA(sid.c_str(), &binary)) return sid;
    const LocalMemory owned(binary);
    char name[256];
    char domain[256];
    DWORD nameSize = sizeof name;
    DWORD domainSize = sizeof domain;
    SID_NAME_USE use;
    if (!LookupAccountSidA(nullptr, binary, name, &nameSize, domain, &domainSize, &use)) return sid;
    // On success domainSize excludes the terminator, so 0 means no domain: S-1-1-0 gives "Everyone
    // (S-1-1-0)" on an English system.
    const std::string account = domainSize ? std::string(domain) + "\\" + name : std::string(name);
    return account + " (" + sid + ")";
}

}  // namespace os::win32
