#include "os/win32/restartState.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "os/win32/handle.h"
#include "os/win32/localMemory.h"
#include "os/win32/servingAsService.h"

namespace os::win32 {

namespace {

// SYSTEM_TIMEOFDAY_INFORMATION as ntdll fills it since Windows Vista: the boot time moves with
// every change of the system time, and the bias counts those moves.
struct TimeOfDay {
    std::int64_t bootTime;
    std::int64_t currentTime;
    std::int64_t timeZoneBias;
    ULONG timeZoneId;
    ULONG reserved;
    std::uint64_t bootTimeBias;
    std::uint64_t sleepTimeBias;
};

using QuerySystemInformation = LONG(WINAPI*)(ULONG informationClass, PVOID information, ULONG length,
                                             PULONG returnedLength);
constexpr ULONG systemTimeOfDayInformation = 3;

// The boot time as the kernel recorded it, in 100-nanosecond ticks since 1601: the same in every
// process of this boot, whatever the clock did since (unlike now minus the tick count, which
// jitters by the tick's length). Zero when it cannot be read.
std::int64_t readBootTime() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return 0;
    // Through void (*)(): the one function type that converts to any other without complaint.
    const auto query = reinterpret_cast<QuerySystemInformation>(
        reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
    if (!query) return 0;
    TimeOfDay timeOfDay{};
    ULONG length = 0;
    if (query(systemTimeOfDayInformation, &timeOfDay, sizeof timeOfDay, &length) < 0) {
        // Systems before Vista know only the first 32 bytes, without the bias.
        timeOfDay = {};
        length = 0;
        if (query(systemTimeOfDayInformation, &timeOfDay, 32, &length) < 0) return 0;
    }
    std::int64_t boot = timeOfDay.bootTime;
    if (length >= offsetof(TimeOfDay, bootTimeBias) + sizeof timeOfDay.bootTimeBias)
        boot -= static_cast<std::int64_t>(timeOfDay.bootTimeBias);
    return boot > 0 ? boot : 0;
}

LocalMemory folderSecurity() {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(stateFolderSecurity, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return {};
    return LocalMemory(descriptor);
}

// The state folder as it is: a folder, not a link to another place. The handle keeps it from being
// renamed or removed while it is held.
UniqueHandle openFolder(const std::wstring& folder) {
    UniqueHandle handle = ownedHandle(CreateFileW(folder.c_str(), MAXIMUM_ALLOWED, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                  nullptr, OPEN_EXISTING,
                                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) return {};
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle.get(), &information)) return {};
    if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return {};
    return handle;
}

// The state folder, made or taken over: the owner and the list of folderSecurity, set again on a
// folder that was there before, whoever made it. Held as openFolder holds it.
UniqueHandle takeFolder(const std::wstring& folder) {
    const LocalMemory descriptor = folderSecurity();
    if (!descriptor) return {};
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    if (!CreateDirectoryW(folder.c_str(), &attributes) && GetLastError() != ERROR_ALREADY_EXISTS) return {};
    UniqueHandle handle = openFolder(folder);
    if (!handle) return {};
    PACL list = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorDacl(descriptor.get(), &present, &list, &defaulted) || !present) return {};
    // The owner may change the list at will, so a folder made by a user becomes the Administrators'
    // where this process may do that (SYSTEM may); the list itself must be set, or nothing is written.
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof administrators;
    if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sidSize))
        SetSecurityInfo(handle.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, administrators, nullptr, nullptr,
                        nullptr);
    if (SetSecurityInfo(handle.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, list, nullptr) != ERROR_SUCCESS)
        return {};
    return handle;
}

bool writeAll(HANDLE file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes = bytes.subspan(written);
    }
    return true;
}

// Writes a file beside the state file, then puts it in the state file's place in one step, so
// that a reader finds the old table or the new one, never a part of one.
bool writeStateFile(const std::wstring& path, std::span<const std::uint8_t> bytes) {
    const std::wstring temporary = path + L".new";
    // Left by an earlier stop that did not finish; made anew, never opened as it is.
    DeleteFileW(temporary.c_str());
    UniqueHandle file = ownedHandle(
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    const bool written = writeAll(file.get(), bytes) && FlushFileBuffers(file.get());
    file.reset();
    if (written &&
        MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DeleteFileW(temporary.c_str());
    return false;
}

// The whole file when it holds at most largestKeptTable bytes; empty otherwise.
std::vector<std::uint8_t> readStateFile(const std::wstring& path) {
    const UniqueHandle file = ownedHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return {};
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0 ||
        static_cast<std::uint64_t>(size.QuadPart) > largestKeptTable)
        return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        DWORD read = 0;
        if (!ReadFile(file.get(), bytes.data() + filled, static_cast<DWORD>(bytes.size() - filled), &read, nullptr))
            return {};
        if (read == 0) break;
        filled += read;
    }
    // A file that grew as it was read is no table of this service's.
    char more;
    DWORD extra = 0;
    if (filled != bytes.size() || !ReadFile(file.get(), &more, 1, &extra, nullptr) || extra != 0) return {};
    return bytes;
}

class WindowsRestartState final : public RestartState {
public:
    std::string bootIdentity() override {
        static const std::int64_t bootTime = readBootTime();
        return bootTime ? std::to_string(bootTime) : std::string();
    }

    // Windows keeps no socket for a service: the hub binds its port anew.
    Socket takeSocket(std::uint32_t, std::uint16_t) override { return invalidSocket; }
    bool keepSocket(Socket) override { return false; }
    void forgetSocket() override {}

    std::vector<std::uint8_t> takeTable() override {
        if (!servingAsService() || taken) return {};
        taken = true;
        const std::wstring folder = stateFolder();
        if (folder.empty()) return {};
        const UniqueHandle held = openFolder(folder);
        if (!held) return {};
        const std::wstring path = stateFile();
        std::vector<std::uint8_t> bytes = readStateFile(path);
        // Read once: a table that could not be removed might come back after a later crash.
        if (!DeleteFileW(path.c_str())) return {};
        return bytes;
    }

    TableKeeping tableKeeping() override { return servingAsService() ? TableKeeping::atStop : TableKeeping::none; }

    void keepTable(std::span<const std::uint8_t> bytes) override {
        if (!servingAsService()) return;
        const std::wstring folder = stateFolder();
        if (folder.empty()) return;
        const UniqueHandle held = takeFolder(folder);
        if (!held) return;
        writeStateFile(stateFile(), bytes);
    }

private:
    bool taken = false;
};

}  // namespace

std::wstring stateFolder() {
    wchar_t commonData[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, commonData))) return {};
    return std::wstring(commonData) + L"\\Kelbrin";
}

std::wstring stateFile() {
    const std::wstring folder = stateFolder();
    return folder.empty() ? folder : folder + L"\\clients.dat";
}

std::unique_ptr<RestartState> newRestartState() { return std::make_unique<WindowsRestartState>(); }

}  // namespace os::win32

namespace os::native {

RestartState& restartState() {
    static const std::unique_ptr<RestartState> state = win32::newRestartState();
    return *state;
}

}  // namespace os::native
