// The owner and access list of Windows' security descriptors as the bridge reads them: descriptors
// made by Windows' own functions, and real files and folders under Wine.

#include <gtest/gtest.h>

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <optional>
#include <string>

#include "os/fileAccess.h"
#include "os/win32/accessList.h"
#include "os/win32/localMemory.h"
#include "os/win32/processUser.h"

namespace {

using Descriptor = os::win32::LocalMemory;

Descriptor descriptorOf(const std::string& text) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        ADD_FAILURE() << "not a descriptor: " << text;
    return Descriptor(descriptor);
}

// Who else may read and who else may change, as readAccessList and otherWhoMay find them: "owner "
// before an owner, "-" for no one, "unread" when the descriptor is not read.
std::string othersIn(const std::string& text) {
    const Descriptor descriptor = descriptorOf(text);
    const std::optional<os::AccessList> list = os::win32::readAccessList(descriptor.get());
    if (!list) return "unread";
    std::string others;
    for (const os::FileUse use : {os::FileUse::reading, os::FileUse::changing}) {
        const auto other = os::otherWhoMay(use, *list, {});
        others += (others.empty() ? "" : " ") + (other ? (other->owner ? "owner " : "") + other->sid : "-");
    }
    return others;
}

// SY SYSTEM, BA the Administrators, BU the Users (S-1-5-32-545), WD Everyone (S-1-1-0), OW OWNER
// RIGHTS; FA full control, FR read, FW write, GR generic read, RC read control; D: denies; IO
// passed on to what is made inside, not its own.
TEST(SecurityDescriptor, TheOwnerAndEveryEntryAsWindowsWritesThem) {
    const std::string user = "S-1-5-21-1-2-3-1001";
    const struct {
        std::string descriptor;
        std::string others;
    } cases[] = {
        {"O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)", "- -"},
        {"O:BAD:P(A;;FA;;;OW)", "- -"},
        {"O:BAD:P(A;;FA;;;SY)(A;;FW;;;BU)", "- S-1-5-32-545"},
        {"O:BAD:P(A;;FA;;;SY)(A;OIIO;FA;;;BU)", "- -"},
        {"O:BAD:P(D;;FA;;;BU)(A;;FA;;;BU)", "- -"},
        {"O:BAD:P(A;;FA;;;BU)(D;;FA;;;BU)", "S-1-5-32-545 S-1-5-32-545"},
        {"O:BAD:P(A;;GR;;;WD)", "S-1-1-0 -"},
        {"O:BAD:P", "- -"},
        {"O:" + user + "D:P(A;;FA;;;SY)(A;;FA;;;BA)", "owner " + user + " owner " + user},
        {"O:" + user + "D:P(A;;FA;;;SY)(A;;RC;;;OW)", "- -"},
        {"O:" + user + "D:P(A;;FA;;;OW)", "owner " + user + " owner " + user},
        // No owner: nothing can be told.
        {"D:P(A;;FA;;;SY)", "unread"},
    };
    for (const auto& [descriptor, others] : cases) EXPECT_EQ(othersIn(descriptor), others) << descriptor;
}

// Without a list every access is allowed: a null list (Wine reads NO_ACCESS_CONTROL as an empty one).
TEST(SecurityDescriptor, NoListIsEveryones) {
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, administrators, FALSE));
    const std::optional<os::AccessList> list = os::win32::readAccessList(&descriptor);
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->present);
    EXPECT_EQ(list->owner, "S-1-5-32-544");
}

// A list without this program's user makes Wine's file read-only, which no one may delete.
void removeFile(const std::string& path) {
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
}

// Wine numbers its processes anew in each server, so a name may come again: made anew.
std::string temporaryPath(const std::string& name) {
    char folder[MAX_PATH];
    if (GetTempPathA(MAX_PATH, folder) == 0) ADD_FAILURE() << "no temporary folder";
    const std::string path = std::string(folder) + "kelbrin-" + name + "-" + std::to_string(GetCurrentProcessId());
    removeFile(path);
    RemoveDirectoryA(path.c_str());
    return path;
}

// Sets the owner and the list with Windows' own function.
DWORD setSecurity(const std::string& path, const std::string& text) {
    const Descriptor descriptor = descriptorOf(text);
    PSID owner = nullptr;
    PACL list = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    GetSecurityDescriptorOwner(descriptor.get(), &owner, &defaulted);
    GetSecurityDescriptorDacl(descriptor.get(), &present, &list, &defaulted);
    return SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                                 OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                     PROTECTED_DACL_SECURITY_INFORMATION,
                                 owner, nullptr, list, nullptr);
}

std::string ownerOf(const std::string& path) {
    bool notFound = false;
    const std::optional<os::AccessList> list = os::win32::readFileAccessList(path, notFound);
    return list ? list->owner : "unread";
}

// Windows keeps the owner and list that are set; Wine keeps the Unix owner and mode alone and makes a
// list from them: SYSTEM and this program's user with full control, and Everyone as the mode lets
// others read or write. So under Wine the owner read back is always this program's user, and a list
// that lets Everyone write is the one case of another who may change the file.
TEST(SecurityDescriptor, ARealFileAsItsOwnerAndListAreSet) {
    const std::string path = temporaryPath("file");
    const Descriptor made = descriptorOf("D:P(A;;FA;;;SY)(A;;FA;;;BA)");
    SECURITY_ATTRIBUTES attributes{sizeof attributes, made.get(), FALSE};
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    const std::string self = os::win32::processUserSid(GetCurrentProcess());
    EXPECT_EQ(ownerOf(path), self) << "a file one makes is one's own";
    EXPECT_FALSE(os::isReadableByOthers(path));
    EXPECT_EQ(os::othersWhoMayChange(path), "");

    ASSERT_EQ(setSecurity(path, "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;WD)"), 0u);
    EXPECT_TRUE(os::isReadableByOthers(path));
    const std::string others = os::othersWhoMayChange(path);
    EXPECT_EQ(others.rfind("may be changed by ", 0), 0u) << others;
    EXPECT_NE(others.find("(S-1-1-0)"), std::string::npos) << others;

    // Wine: the owner stays, and so does Everyone's reading, which the mode keeps.
    ASSERT_EQ(setSecurity(path, "O:" + std::string("S-1-5-21-1-2-3-1001") + "D:P(A;;FA;;;SY)(A;;FA;;;BA)"), 0u);
    EXPECT_EQ(ownerOf(path), self);
    EXPECT_EQ(os::othersWhoMayChange(path), "");
    const std::string command = os::keepOthersOutCommand(path);
    EXPECT_EQ(command, "icacls \"" + path + "\" /setowner *S-1-5-32-544 && icacls \"" + path + "\" /reset && icacls \"" +
                           path + "\" /inheritance:r /grant:r *S-1-5-18:F *S-1-5-32-544:F");
    EXPECT_EQ(os::keepOthersFromChangingCommand(path), command);
    removeFile(path);
}

TEST(SecurityDescriptor, ARealFolderThatEveryoneMayChange) {
    const std::string path = temporaryPath("folder");
    ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
    EXPECT_EQ(os::othersWhoMayChange(path), "");
    ASSERT_EQ(setSecurity(path, "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;WD)"), 0u);
    const std::string others = os::othersWhoMayChange(path);
    EXPECT_NE(others.find("(S-1-1-0)"), std::string::npos) << others;
    const std::string quoted = "icacls \"" + path + "\"";
    EXPECT_EQ(os::keepOthersFromChangingCommand(path),
              quoted + " /setowner *S-1-5-32-544 && " + quoted + " /reset && " + quoted +
                  " /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX");
    RemoveDirectoryA(path.c_str());
}

// What is not there is no one's; what cannot be told is refused: Wine opens the console's name for
// no query, and gives the null device a descriptor without owner or list.
TEST(SecurityDescriptor, WhatCannotBeReadIsRefused) {
    EXPECT_EQ(os::othersWhoMayChange(temporaryPath("not-there")), "");
    for (const char* path : {"CON", "NUL"}) {
        EXPECT_TRUE(os::isReadableByOthers(path)) << path;
        EXPECT_EQ(os::othersWhoMayChange(path), "has an owner or an access list that cannot be read") << path;
    }
}

}  // namespace
