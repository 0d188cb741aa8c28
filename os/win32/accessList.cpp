/*
 * Judges a security descriptor by walking its access list and refusing at the first entry that
 * lets an outsider read. What cannot be read counts against the file: a failed lookup of the list
 * or of an entry gives false, and an unknown owner counts as no administrator.
 */
#include "os/win32/accessList.h"

namespace os::win32 {

namespace {

// Any of these lets the holder read the file's contents.
constexpr ACCESS_MASK readingRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED;

bool isAdministrator(PSID sid) {
    return sid && (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid));
}

bool isOwner(PSID sid, PSID owner) {
    return IsWellKnownSid(sid, WinCreatorOwnerRightsSid) || (owner && EqualSid(sid, owner));
}

// Whether one entry of the list lets someone who is no administrator read the file.
bool grantsOthersReading(const ACE_HEADER* header, PSID owner) {
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) return false;
    const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
    if (!(allowed->Mask & readingRights)) return false;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (isAdministrator(sid)) return false;
    // An entry for the owner passes only while the owner is an administrator: OWNER RIGHTS is
    // accepted with SYSTEM as owner and refused with a plain user.
    return !(isOwner(sid, owner) && isAdministrator(owner));
}

}  // namespace

bool onlyAdministratorsMayRead(PSECURITY_DESCRIPTOR descriptor) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) owner = nullptr;
    PACL list = nullptr;
    BOOL present = FALSE;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) || !present || !list) return false;
    // A list that is present but empty grants nobody access, so the loop finds nothing to refuse
    // and the answer is true.
    for (DWORD index = 0; index < list->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(list, index, &entry) || grantsOthersReading(static_cast<const ACE_HEADER*>(entry), owner))
            return false;
    }
    return true;
}

}  // namespace os::win32
