#include "os/fileAccess.h"

#include <windows.h>

#include <optional>

#include "os/accessList.h"
#include "os/win32/accessList.h"
#include "os/win32/processUser.h"

namespace os {

namespace {

const char cannotBeRead[] = "has an owner or an access list that cannot be read";

// Who besides the administrators and this program's user may use it so; cannotBeRead when that
// cannot be told, and empty when no one may or it is not there.
std::string otherWho(FileUse use, const std::string& path) {
    bool notFound = false;
    const std::optional<AccessList> list = win32::readFileAccessList(path, notFound);
    if (!list) return notFound ? "" : cannotBeRead;
    const std::optional<OtherUser> other = otherWhoMay(use, *list, {win32::processUserSid(GetCurrentProcess())});
    if (!other) return {};
    return (other->owner ? "is owned by " : "may be changed by ") + win32::accountName(other->sid);
}

bool isFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// SIDs rather than names, which differ by the system's language: the owner the Administrators,
// then every entry of others gone (a reset leaves those passed on from the folder), then SYSTEM
// and the Administrators alone, protected from what the folder passes on.
std::string onlyAdministratorsCommand(const std::string& path, const std::string& grants) {
    const std::string quoted = "icacls \"" + path + "\"";
    return quoted + " /setowner *S-1-5-32-544 && " + quoted + " /reset && " + quoted + " /inheritance:r /grant:r " +
           grants;
}

}  // namespace

bool isReadableByOthers(const std::string& path) { return !otherWho(FileUse::reading, path).empty(); }

std::string keepOthersOutCommand(const std::string& path) {
    return onlyAdministratorsCommand(path, "*S-1-5-18:F *S-1-5-32-544:F");
}

std::string othersWhoMayChange(const std::string& path) { return otherWho(FileUse::changing, path); }

// A folder passes its entries on to what is made inside; the users may read there.
std::string keepOthersFromChangingCommand(const std::string& path) {
    if (!isFolder(path)) return keepOthersOutCommand(path);
    return onlyAdministratorsCommand(path, "*S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX");
}

}  // namespace os
