#pragma once
// Who besides the system's administrators may read a file or change it, as its owner and access
// list say, judged apart from the system: the list in Windows' terms (SIDs as text, Windows'
// access masks), so that any list can be tried on every platform.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace os {

// The rights of Windows' access masks that the judgement weighs, as a file or a folder has them.
namespace rights {
inline constexpr std::uint32_t readData = 0x1;       // a folder: list it
inline constexpr std::uint32_t writeData = 0x2;      // a folder: add a file
inline constexpr std::uint32_t appendData = 0x4;     // a folder: add a folder
inline constexpr std::uint32_t deleteChild = 0x40;   // a folder: delete what it holds
inline constexpr std::uint32_t remove = 0x10000;     // DELETE: delete or rename it
inline constexpr std::uint32_t readList = 0x20000;   // READ_CONTROL
inline constexpr std::uint32_t writeList = 0x40000;  // WRITE_DAC
inline constexpr std::uint32_t writeOwner = 0x80000;
inline constexpr std::uint32_t maximumAllowed = 0x2000000;
inline constexpr std::uint32_t genericAll = 0x10000000;
inline constexpr std::uint32_t genericExecute = 0x20000000;
inline constexpr std::uint32_t genericWrite = 0x40000000;
inline constexpr std::uint32_t genericRead = 0x80000000;
}  // namespace rights

// SYSTEM, the Administrators, Everyone, and OWNER RIGHTS: whoever owns the object.
inline constexpr char systemSid[] = "S-1-5-18";
inline constexpr char administratorsSid[] = "S-1-5-32-544";
inline constexpr char everyoneSid[] = "S-1-1-0";
inline constexpr char ownerRightsSid[] = "S-1-3-4";

struct AccessEntry {
    bool allows = true;  // else it denies
    std::uint32_t mask = 0;
    std::string sid;
    // Only passed on to what is made inside: not this object's own.
    bool inheritOnly = false;
};

struct AccessList {
    std::string owner;
    // Without a list everyone may do anything.
    bool present = true;
    std::vector<AccessEntry> entries;
};

enum class FileUse { reading, changing };

// Someone besides the trusted who may use the object so: its owner, or one its list names.
struct OtherUser {
    std::string sid;
    bool owner = false;
};

// The first one besides SYSTEM, the Administrators and the trusted (this program's own user) who
// may read the object (also by changing its list, which its owner may, unless OWNER RIGHTS entries
// say what the owner may instead), or change it: write, add to it, delete or rename it, or change
// its list or owner. Allowing entries are weighed in order, each without what the entries before
// it denied to the same SID or to Everyone, as Windows weighs them.
std::optional<OtherUser> otherWhoMay(FileUse use, const AccessList& list, const std::vector<std::string>& trusted);

}  // namespace os
