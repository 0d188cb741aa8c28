#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <string>

#include "os/fileAccess.h"
#include "os/win32/accessList.h"

namespace {

// A user who is neither SYSTEM nor an Administrator, and OWNER RIGHTS, by number.
const std::string user = "S-1-5-21-1-2-3-1001";
const std::string ownerRights = "S-1-3-4";

bool onlyAdministratorsMayRead(const std::string& text) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        ADD_FAILURE() << "not a descriptor: " << text;
        return false;
    }
    const bool only = os::win32::onlyAdministratorsMayRead(descriptor);
    LocalFree(descriptor);
    return only;
}

// SY SYSTEM, BA the Administrators, BU the Users, WD Everyone; FA full, FR read, FW write, GR
// generic read; OI|IO: passed on to files made inside, not this one's.
TEST(AccessList, OnlySystemAndTheAdministratorsMayRead) {
    const struct {
        std::string descriptor;
        bool accepted;
    } cases[] = {
        {"O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)", true},
        {"O:BAD:P(A;;FA;;;" + ownerRights + ")", true},
        {"O:BAD:P(A;;FA;;;SY)(A;;FW;;;BU)", true},
        {"O:BAD:P(A;;FA;;;SY)(A;OIIO;FR;;;BU)", true},
        {"O:BAD:P(D;;FR;;;BU)(A;;FA;;;SY)", true},
        {"O:BAD:P", true},
        {"O:BAD:P(A;;FA;;;SY)(A;;FR;;;BU)", false},
        {"O:BAD:P(A;;FA;;;SY)(A;;GR;;;WD)", false},
        {"O:BAD:P(A;;FA;;;SY)(A;;GA;;;" + user + ")", false},
        {"O:" + user + "D:P(A;;FA;;;SY)(A;;FA;;;" + user + ")", false},
        {"O:" + user + "D:P(A;;FA;;;" + ownerRights + ")", false},
    };
    for (const auto& [descriptor, accepted] : cases) {
        EXPECT_EQ(onlyAdministratorsMayRead(descriptor), accepted) << descriptor;
    }
}

// Without a list every access is allowed: a null list (Wine reads NO_ACCESS_CONTROL as an empty one).
TEST(AccessList, NoListIsEveryones) {
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
    EXPECT_FALSE(os::win32::onlyAdministratorsMayRead(&descriptor));
}

// Read from a real file: Windows keeps the list that the file was made with; Wine makes one from
// the Unix mode, in which Everyone may read a file that others may read.
TEST(AccessList, AFileEveryoneMayReadIsRefused) {
    char folder[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0u);
    const std::string path = std::string(folder) + "kelbrin-access-list-" + std::to_string(GetCurrentProcessId());
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;WD)",
                                                                     SDDL_REVISION_1, &descriptor, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_ALWAYS, 0, nullptr);
    LocalFree(descriptor);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_TRUE(os::isReadableByOthers(path));
    EXPECT_NE(os::keepOthersOutCommand(path).find("icacls \"" + path + "\" /inheritance:r"), std::string::npos);
    DeleteFileA(path.c_str());
}

}  // namespace
