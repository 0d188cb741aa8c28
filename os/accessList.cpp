#include "os/accessList.h"

#include <algorithm>
#include <map>

namespace os {

namespace {

// What generic rights come to for a file or folder (FILE_GENERIC_READ and the others).
std::uint32_t specificRights(std::uint32_t mask) {
    constexpr std::uint32_t fileAll = 0x1F01FF;
    std::uint32_t specific = mask & ~(rights::genericRead | rights::genericWrite | rights::genericExecute |
                                      rights::genericAll | rights::maximumAllowed);
    if (mask & rights::genericRead) specific |= 0x120089;
    if (mask & rights::genericWrite) specific |= 0x120116;
    if (mask & rights::genericExecute) specific |= 0x1200A0;
    if (mask & rights::genericAll) specific |= fileAll;
    return specific;
}

// The rights that let their holder use the object so. One who may change the list or the owner
// may give himself any other.
std::uint32_t rightsFor(FileUse use) {
    constexpr std::uint32_t listing = rights::writeList | rights::writeOwner;
    return use == FileUse::reading ? rights::readData | listing
                                   : rights::writeData | rights::appendData | rights::deleteChild | rights::remove |
                                         listing;
}

bool isTrusted(const std::string& sid, const std::vector<std::string>& trusted) {
    return sid == systemSid || sid == administratorsSid || std::find(trusted.begin(), trusted.end(), sid) != trusted.end();
}

bool namesOwnerRights(const AccessList& list) {
    return std::any_of(list.entries.begin(), list.entries.end(),
                       [](const AccessEntry& entry) { return !entry.inheritOnly && entry.sid == ownerRightsSid; });
}

}  // namespace

std::optional<OtherUser> otherWhoMay(FileUse use, const AccessList& list, const std::vector<std::string>& trusted) {
    if (!list.present) return OtherUser{everyoneSid, false};
    const bool ownerTrusted = isTrusted(list.owner, trusted);
    // The owner may read and change the list whatever it says, unless OWNER RIGHTS entries take
    // that away: then they are what the owner may.
    if (!ownerTrusted && !namesOwnerRights(list)) return OtherUser{list.owner, true};
    const std::uint32_t wanted = rightsFor(use);
    std::map<std::string, std::uint32_t> denied;
    for (const AccessEntry& entry : list.entries) {
        if (entry.inheritOnly) continue;
        const std::string& sid = entry.sid == ownerRightsSid ? list.owner : entry.sid;
        if (isTrusted(sid, trusted)) continue;
        // Asking MAXIMUM_ALLOWED of an object is no right that an entry can deny.
        if (!entry.allows) {
            denied[sid] |= specificRights(entry.mask & ~rights::maximumAllowed);
            continue;
        }
        const std::uint32_t allowed = (entry.mask & rights::maximumAllowed) ? specificRights(rights::genericAll)
                                                                             : specificRights(entry.mask);
        if (allowed & wanted & ~(denied[sid] | denied[everyoneSid])) return OtherUser{sid, sid == list.owner};
    }
    return std::nullopt;
}

}  // namespace os
