// The Windows restart state: the boot time as the boot's identity, and the client table in the
// service's state file under the Wine prefix's real ProgramData.

#include "os/restartState.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "os/win32/restartState.h"
#include "os/win32/servingAsService.h"

namespace {

// Tests how the Windows restart state names the current boot and carries the client table from one
// service run to the next. The fixture clears the state folder around each test, and tests switch
// the process-wide service flag on when they want the table kept. A fresh newRestartState() stands
// in for a restarted program, so keepTable on one object and takeTable on another follow the table
// through the file. Access lists are turned into text lines and compared whole. One test starts
// this same program again, and the initialiser below answers it before main.
constexpr wchar_t childVariable[] = L"KELBRIN_PRINT_BOOT_IDENTITY";

// Started again by BootIdentityIsTheSameInAnotherProcess: prints its boot identity and ends before
// any test runs.
[[maybe_unused]] const bool printedForParent = [] {
    // With no buffer the call returns the size needed, terminator included, so a variable set to
    // "1" gives 2 and 0 means it is not set.
    if (GetEnvironmentVariableW(childVariable, nullptr, 0) == 0) return false;
    // No line end, which a Windows console program writes as CR LF.
    std::printf("boot=%s", os::native::restartState().bootIdentity().c_str());
    // Output to a pipe is buffered, and ExitProcess does not go through the normal return from
    // main, so the text is pushed out first.
    std::fflush(stdout);
    // Ending here, during static initialisation, also keeps the child from running the test that
    // would start yet another child.
    ExitProcess(0);
}();

// Cuts each wide character down to one char, which keeps ASCII text such as SID strings intact but
// would garble anything else.
std::string narrow(const std::wstring& text) {
    std::string result;
    for (wchar_t character : text) result += static_cast<char>(character);
    return result;
}

// Any failure to read the attributes counts as absent, not just a missing file.
bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Replaces what the file held. The stream is a temporary, so it is closed, and the bytes written
// out, before the function returns. It makes no folder and reports no failure.
void writeFile(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(std::filesystem::path(path), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The ACEs of a folder's or file's list, as "type flags mask sid" lines, and whether it is protected.
struct AccessList {
    // Stays false when no list could be read, which tells that case apart from a list that was
    // read and is empty.
    bool read = false;
    bool isProtected = false;
    std::vector<std::string> entries;
};

// Keeps the entries in list order, so comparing them checks the order too. Everything is copied
// into strings; the caller still owns the descriptor.
AccessList describe(PSECURITY_DESCRIPTOR descriptor) {
    AccessList result;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    // A missing or null list means unrestricted access, the opposite of an empty one, so it must
    // not pass for a list with no entries.
    if (!GetSecurityDescriptorControl(descriptor, &control, &revision) ||
        !GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) || !present || !list)
        return result;
    result.read = true;
    result.isProtected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD index = 0; index < list->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(list, index, &entry)) continue;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        std::string line = header->AceType == ACCESS_ALLOWED_ACE_TYPE ? "allow" : "other";
        char flags[16];
        // The # form writes 3 as "0x3" but zero as plain "0", so an entry without flags reads
        // "allow 0 ...".
        std::snprintf(flags, sizeof flags, " %#x", header->AceFlags);
        line += flags;
        // Other kinds of entry may be laid out differently after the header, so only their type
        // and flags are noted.
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
            char mask[16];
            std::snprintf(mask, sizeof mask, " %#lx ", static_cast<unsigned long>(allowed->Mask));
            line += mask;
            LPWSTR sid = nullptr;
            // The SID lies inside the entry itself, starting at SidStart. Its text form is
            // allocated by the system and freed with LocalFree.
            if (ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &sid)) {
                line += narrow(sid);
                LocalFree(sid);
            }
        }
        result.entries.push_back(line);
    }
    return result;
}

AccessList readAccessList(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return {};
    AccessList result = describe(descriptor);
    // The list points into the descriptor, so this may be freed only once describe has made its
    // copies.
    LocalFree(descriptor);
    return result;
}

// Full control for SYSTEM (S-1-5-18) and the Administrators (S-1-5-32-544), passed on to files
// (OBJECT_INHERIT_ACE 1) and folders (CONTAINER_INHERIT_ACE 2), and nothing else.
const std::vector<std::string> ownList = {"allow 0x3 0x1f01ff S-1-5-18", "allow 0x3 0x1f01ff S-1-5-32-544"};

// Windows keeps a file's access list as it was set. Wine 8 keeps only the Unix mode and makes a list
// from it when asked (SYSTEM, the file's owner, Everyone), so there the list cannot be read back.
bool keepsAccessLists() {
    // Finds out by trial: under Wine it makes a folder with a known list and sees whether the same
    // list comes back. Tests call it after the checks that hold everywhere, so only their access
    // list checks are skipped.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and the one in Windows does not, so on Windows the answer
    // is true without a probe.
    if (!ntdll || !GetProcAddress(ntdll, "wine_get_version")) return true;
    wchar_t temporary[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, temporary)) return false;
    const std::wstring path = std::wstring(temporary) + L"kelbrin-access-list-probe";
    // A folder left by an earlier run would make CreateDirectoryW fail and the answer come out
    // false.
    RemoveDirectoryW(path.c_str());
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // P protects the list from inheritance, and its single entry gives SYSTEM full access without
    // passing it on; hence the flags 0 expected below.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)", SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return false;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const bool made = CreateDirectoryW(path.c_str(), &attributes);
    LocalFree(descriptor);
    const AccessList list = made ? readAccessList(path) : AccessList{};
    RemoveDirectoryW(path.c_str());
    return list.isProtected && list.entries == std::vector<std::string>{"allow 0 0x1f01ff S-1-5-18"};
}

class RestartState : public ::testing::Test {
protected:
    // The path checks come before the first removal, so that nothing is deleted here under an
    // unexpected path.
    void SetUp() override {
        folder = os::win32::stateFolder();
        file = os::win32::stateFile();
        ASSERT_FALSE(folder.empty());
        ASSERT_EQ(file, folder + L"\\clients.dat");
        removeState();
    }

    void TearDown() override {
        // The flag outlives the fixture; left on, it would make the console test fail at its first
        // check.
        os::win32::setServingAsService(false);
        removeState();
    }

    void removeState() {
        // The files go first because RemoveDirectoryW removes only an empty folder. Results are
        // ignored, as any of the three may be missing.
        DeleteFileW(file.c_str());
        DeleteFileW((file + L".new").c_str());
        RemoveDirectoryW(folder.c_str());
    }

    std::wstring folder;
    std::wstring file;
};

TEST_F(RestartState, BootIdentityIsTheBootTimeTheSameInEveryCall) {
    const std::string identity = os::native::restartState().bootIdentity();
    ASSERT_FALSE(identity.empty());
    // Digits alone, so that stoull below reads the whole text and not just a leading part.
    EXPECT_EQ(identity.find_first_not_of("0123456789"), std::string::npos) << identity;
    EXPECT_EQ(os::native::restartState().bootIdentity(), identity);
    EXPECT_EQ(os::win32::newRestartState()->bootIdentity(), identity);
    // 100-nanosecond ticks since 1601, before now.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // The high half is widened before the shift, since a 32-bit value cannot be shifted by 32.
    const unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    EXPECT_LT(std::stoull(identity), ticks);
    // 125,000,000,000,000,000 ticks are 12.5 billion seconds, about 396 years after 1601.
    EXPECT_GT(std::stoull(identity), 125'000'000'000'000'000ull) << "after 1997";
}

TEST_F(RestartState, BootIdentityIsTheSameInAnotherProcess) {
    wchar_t program[MAX_PATH * 4];
    ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH * 4), 0u);
    // TRUE makes both pipe ends inheritable; the child needs the write end, and the read end is
    // taken back below.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inheritable, 0));
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    // Quoted in case the path holds spaces, and kept in a string of its own because CreateProcessW
    // may write to the command line.
    std::wstring commandLine = L"\"" + std::wstring(program) + L"\"";
    SetEnvironmentVariableW(childVariable, L"1");
    const BOOL started =
        CreateProcessW(program, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    // The child has its own copy of the environment by now, so clearing the variable here affects
    // only processes started later.
    SetEnvironmentVariableW(childVariable, nullptr);
    // While this process held a write end, the read loop would never see the pipe end, even after
    // the child had gone.
    CloseHandle(writeEnd);
    ASSERT_TRUE(started);
    std::string output;
    char buffer[256];
    DWORD read = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr) && read > 0) output.append(buffer, read);
    CloseHandle(readEnd);
    WaitForSingleObject(process.hProcess, 60'000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const std::string identity = os::native::restartState().bootIdentity();
    ASSERT_FALSE(identity.empty());
    // An exact match, so anything else the child printed would fail the test as well.
    EXPECT_EQ(output, "boot=" + identity);
}

TEST_F(RestartState, WindowsKeepsNoSocket) {
    os::RestartState& state = os::native::restartState();
    EXPECT_EQ(state.takeSocket(0, 3865), os::invalidSocket);
    EXPECT_FALSE(state.keepSocket(os::invalidSocket));
    // Forgetting when nothing was kept must do no harm.
    state.forgetSocket();
    EXPECT_EQ(state.takeSocket(0, 3865), os::invalidSocket);
}

TEST_F(RestartState, AsAServiceTheTableGoesThroughTheStateFileAndIsReadOnce) {
    os::win32::setServingAsService(true);
    const auto state = os::win32::newRestartState();
    EXPECT_EQ(state->tableKeeping(), os::TableKeeping::atStop);
    std::vector<std::uint8_t> table(70'000);
    // The cast wraps at 256, so index 37 gives 259 - 256 = 3. The varied bytes show up lost or
    // shifted parts, and 70,000 of them do not fit a 16-bit length.
    for (std::size_t index = 0; index < table.size(); ++index) table[index] = static_cast<std::uint8_t>(index * 7);
    state->keepTable(table);
    ASSERT_TRUE(exists(file));
    EXPECT_FALSE(exists(file + L".new")) << "no temporary file left";

    // A later stop replaces the table whole.
    table.resize(1000);
    // The shortened table would otherwise equal the start of the first one; the changed byte shows
    // that the second was written, and the size that no old tail remains.
    table[0] = 42;
    state->keepTable(table);

    const auto started = os::win32::newRestartState();
    EXPECT_EQ(started->takeTable(), table);
    EXPECT_FALSE(exists(file)) << "read once: a crash later must not bring it back";
    EXPECT_TRUE(started->takeTable().empty());

    // Only the first call takes: a file put there later stays for the next start.
    writeFile(file, {1, 2, 3});
    EXPECT_TRUE(started->takeTable().empty());
    // The same file that the used object passed over is taken by a new one.
    EXPECT_EQ(os::win32::newRestartState()->takeTable(), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(RestartState, NoFileNoTable) {
    os::win32::setServingAsService(true);
    // SetUp has removed the folder as well, so this covers a first start with nothing on disk.
    EXPECT_TRUE(os::win32::newRestartState()->takeTable().empty());
}

// The list that keepTable sets: what the folder's list must read back as.
TEST_F(RestartState, TheFolderSecurityGrantsSystemAndTheAdministratorsOnlyAndInheritsNothing) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Works on the text alone, without a file system, so it also checks the list where Wine cannot
    // give it back.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(os::win32::stateFolderSecurity, SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    const AccessList list = describe(descriptor);
    LocalFree(descriptor);
    ASSERT_TRUE(list.read);
    EXPECT_TRUE(list.isProtected);
    EXPECT_EQ(list.entries, ownList);
}

TEST_F(RestartState, TheFolderIsProtectedForSystemAndTheAdministratorsOnly) {
    os::win32::setServingAsService(true);
    os::win32::newRestartState()->keepTable(std::vector<std::uint8_t>{1, 2, 3});
    // Checked before the possible skip, so that keeping the table is tested under Wine too.
    ASSERT_TRUE(exists(file));
    if (!keepsAccessLists()) GTEST_SKIP() << "this Wine keeps no access lists: it makes them from the Unix mode";
    const AccessList list = readAccessList(folder);
    ASSERT_TRUE(list.read);
    EXPECT_TRUE(list.isProtected) << "nothing inherited from ProgramData";
    EXPECT_EQ(list.entries, ownList);
    // The file takes its list from the folder.
    EXPECT_EQ(readAccessList(file).entries.size(), 2u);
}

TEST_F(RestartState, AFolderMadeBeforeByAnyoneIsTakenOver) {
    // Everyone may do all in it, and its list takes what ProgramData passes on.
    PSECURITY_DESCRIPTOR open = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &open,
                                                                     nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, open, FALSE};
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), &attributes));
    LocalFree(open);
    // Makes sure that the folder starts with a different list; otherwise the final comparison
    // would prove nothing.
    ASSERT_NE(readAccessList(folder).entries, ownList);

    os::win32::setServingAsService(true);
    os::win32::newRestartState()->keepTable(std::vector<std::uint8_t>{4, 5, 6});
    EXPECT_EQ(os::win32::newRestartState()->takeTable(), (std::vector<std::uint8_t>{4, 5, 6}));
    if (!keepsAccessLists()) GTEST_SKIP() << "this Wine keeps no access lists: it makes them from the Unix mode";
    const AccessList list = readAccessList(folder);
    EXPECT_TRUE(list.isProtected);
    EXPECT_EQ(list.entries, ownList);
}

TEST_F(RestartState, AFileAboveOneMebibyteIsRefusedAndRemoved) {
    // writeFile makes no folders, so the folder must be there first.
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    os::win32::setServingAsService(true);
    writeFile(file, std::vector<std::uint8_t>(os::win32::largestKeptTable + 1, 0x55));
    EXPECT_TRUE(os::win32::newRestartState()->takeTable().empty());
    EXPECT_FALSE(exists(file));

    // Exactly the limit is still accepted; one byte more, as above, is not.
    const std::vector<std::uint8_t> largest(os::win32::largestKeptTable, 0x66);
    writeFile(file, largest);
    EXPECT_EQ(os::win32::newRestartState()->takeTable(), largest);
}

TEST_F(RestartState, AFileInPlaceOfTheFolderKeepsNothingAndFailsQuietly) {
    writeFile(folder, {1});
    os::win32::setServingAsService(true);
    os::win32::newRestartState()->keepTable(std::vector<std::uint8_t>{1, 2, 3});
    EXPECT_TRUE(os::win32::newRestartState()->takeTable().empty());
    // The plain file must still be there. Had it vanished, the call would return all bits set, the
    // directory bit among them, and this would fail too.
    EXPECT_EQ(GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    // removeState treats this path as a folder and would leave the file behind to block later
    // tests.
    DeleteFileW(folder.c_str());
}

TEST_F(RestartState, AConsoleKeepsNothingAndTakesNothing) {
    // Relies on the flag being off by default and on each TearDown switching it off again.
    ASSERT_FALSE(os::win32::servingAsService());
    const auto state = os::win32::newRestartState();
    EXPECT_EQ(state->tableKeeping(), os::TableKeeping::none);
    state->keepTable(std::vector<std::uint8_t>{1, 2, 3});
    EXPECT_FALSE(exists(file));

    // The service's table, which a console hub leaves alone.
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    writeFile(file, {7, 8, 9});
    EXPECT_TRUE(state->takeTable().empty());
    EXPECT_TRUE(exists(file));
    // The shared object that the program uses must agree with the one made here.
    EXPECT_EQ(os::native::restartState().tableKeeping(), os::TableKeeping::none);
}

}  // namespace
