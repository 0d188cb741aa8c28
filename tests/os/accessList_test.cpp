// Who besides the administrators may read or change a file, judged from its owner and access list
// alone, one list a row.

#include "os/accessList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using os::AccessEntry;
using os::AccessList;
using os::FileUse;

// A user who is neither SYSTEM nor an Administrator, this program's own user, the Users, and the
// masks of full control, reading and writing (FILE_ALL_ACCESS, FILE_GENERIC_READ, FILE_GENERIC_WRITE).
const std::string user = "S-1-5-21-1-2-3-1001";
// The tests pass this SID as the trusted one; it differs from the other user's only in its last
// number.
const std::string self = "S-1-5-21-1-2-3-1000";
const std::string users = "S-1-5-32-545";
const std::string system = os::systemSid;
const std::string administrators = os::administratorsSid;
const std::string everyone = os::everyoneSid;
const std::string ownerRights = os::ownerRightsSid;
constexpr std::uint32_t full = 0x1F01FF;
constexpr std::uint32_t read = 0x120089;
// Reading and writing share the bits 0x120000, reading the access list and synchronizing. Those
// alone must not count as either use, or every writer would be reported as a reader too.
constexpr std::uint32_t write = 0x120116;

// The fields are, in order: whether the entry allows, its mask, its SID, and whether it is only
// passed on to what a folder holds.
AccessEntry allow(const std::string& sid, std::uint32_t mask) { return {true, mask, sid, false}; }
AccessEntry deny(const std::string& sid, std::uint32_t mask) { return {false, mask, sid, false}; }
// Such an entry says nothing about the object that carries it, so the rows using it expect the
// same answer as if it were absent.
AccessEntry passedOn(const std::string& sid, std::uint32_t mask) { return {true, mask, sid, true}; }

// The SID of the first other who may, "owner " before an owner's; "" when no one may.
std::string otherWhoMay(FileUse use, const AccessList& list) {
    // Only this program's user is handed over as trusted. SYSTEM and the Administrators are not in
    // that list, yet rows giving them full control expect no one, so the judging function must
    // except them by itself.
    const auto other = os::otherWhoMay(use, list, {self});
    // The inner parentheses matter: "+" binds tighter than "?:", so without them an owner would
    // come out as "owner " with no SID.
    return other ? (other->owner ? "owner " : "") + other->sid : "";
}

struct Case {
    const char* what;
    // Holds the owner, whether there is an access list at all, and its entries. The second field
    // matters: a missing list lets everyone do everything, while a list without entries lets no
    // one in except through ownership.
    AccessList list;
    std::string reader;
    // Both expectations are in the form the helper returns, so "owner " in front tells a right
    // held as owner from one that an entry gives to somebody else.
    std::string changer;
};

TEST(AccessList, OnlyTheAdministratorsAndThisProgramsUserMayReadOrChange) {
    const AccessEntry systemFull = allow(system, full);
    const AccessEntry administratorsFull = allow(administrators, full);
    // A right to change the list (0x40000) or take ownership (0x80000) counts as reading too,
    // since its holder can grant himself the rest. Appending, deleting and deleting a folder's
    // contents count as changing only. An OWNER RIGHTS entry replaces the owner's implied right to
    // change the list, but entries naming the owner still add to it: with 0x20000 for OWNER RIGHTS
    // and writing for the user, the owner may change but not read.
    const Case cases[] = {
        {"the administrators' own", {administrators, true, {systemFull, administratorsFull}}, "", ""},
        {"SYSTEM's own", {system, true, {systemFull}}, "", ""},
        {"this program's user's own", {self, true, {systemFull, allow(self, full)}}, "", ""},
        {"the users read", {administrators, true, {systemFull, allow(users, read)}}, users, ""},
        {"the users write", {administrators, true, {systemFull, allow(users, write)}}, "", users},
        {"generic reading for Everyone", {administrators, true, {allow(everyone, 0x80000000)}}, everyone, ""},
        {"generic writing", {administrators, true, {allow(users, 0x40000000)}}, "", users},
        {"generic all", {administrators, true, {allow(user, 0x10000000)}}, user, user},
        {"maximum allowed", {administrators, true, {allow(user, 0x2000000)}}, user, user},
        {"appending", {administrators, true, {allow(users, 0x4)}}, "", users},
        {"deleting", {administrators, true, {allow(users, 0x10000)}}, "", users},
        {"deleting what a folder holds", {administrators, true, {allow(users, 0x40)}}, "", users},
        {"changing the list", {administrators, true, {allow(users, 0x40000)}}, users, users},
        {"taking it over", {administrators, true, {allow(users, 0x80000)}}, users, users},
        {"only attributes and reading the list", {administrators, true, {allow(users, 0x120180)}}, "", ""},
        {"passed on only", {administrators, true, {systemFull, passedOn(users, full)}}, "", ""},
        {"no entries", {administrators, true, {}}, "", ""},
        {"no list", {administrators, false, {}}, everyone, everyone},
        // The owner may change the list, whatever it says.
        {"a user's, the administrators' list", {user, true, {systemFull, administratorsFull}}, "owner " + user,
         "owner " + user},
        {"a user's, denied everything", {user, true, {deny(user, full), systemFull}}, "owner " + user, "owner " + user},
        {"the Users' own", {users, true, {systemFull}}, "owner " + users, "owner " + users},
        // Unless OWNER RIGHTS says what the owner may.
        {"a user's, OWNER RIGHTS reading the list", {user, true, {systemFull, allow(ownerRights, 0x20000)}}, "", ""},
        {"a user's, OWNER RIGHTS denied", {user, true, {deny(ownerRights, full), systemFull}}, "", ""},
        {"a user's, OWNER RIGHTS full", {user, true, {systemFull, allow(ownerRights, full)}}, "owner " + user,
         "owner " + user},
        {"a user's, OWNER RIGHTS passed on only", {user, true, {systemFull, passedOn(ownerRights, 0x20000)}},
         "owner " + user, "owner " + user},
        {"a user's, OWNER RIGHTS, the user named", {user, true, {allow(ownerRights, 0x20000), allow(user, write)}}, "",
         "owner " + user},
        {"a user's, OWNER RIGHTS, the owner's reading denied",
         {user, true, {deny(user, read), allow(ownerRights, 0x20000), allow(ownerRights, read)}}, "", ""},
        {"the administrators', OWNER RIGHTS full", {administrators, true, {allow(ownerRights, full)}}, "", ""},
        // Deny entries weigh for the entries after them, for their SID or everyone's.
        {"the users denied, then allowed", {administrators, true, {deny(users, full), allow(users, full)}}, "", ""},
        {"everyone denied, then the users allowed", {administrators, true, {deny(everyone, full), allow(users, full)}},
         "", ""},
        {"the users allowed, then denied", {administrators, true, {allow(users, full), deny(users, full)}}, users, users},
        {"another denied", {administrators, true, {deny(user, full), allow(users, full)}}, users, users},
        {"the users denied writing", {administrators, true, {deny(users, write), allow(users, full)}}, users, users},
        {"the users denied reading", {administrators, true, {deny(users, read), allow(users, read | write)}}, "", users},
        {"generic reading denied", {administrators, true, {deny(users, 0x80000000), allow(users, read)}}, "", ""},
        {"denied passed on only", {administrators, true, {{false, full, users, true}, allow(users, read)}}, users, ""},
    };
    // Denied bits are taken away from later allow entries, one by one. Full control after a denied
    // write mask leaves 0x1F01FF without 0x120116, that is 0x0D00E9, which still holds reading,
    // deleting and changing the list, so the Users appear for both uses. Reading and writing
    // allowed after reading is denied leaves 0x116, so they may change but not read. An allow
    // entry that comes first is not undone by a later deny.
    for (const Case& test : cases) {
        // Each list is judged for both uses, because a right can count for one and not for the
        // other.
        EXPECT_EQ(otherWhoMay(FileUse::reading, test.list), test.reader) << test.what << ": who may read";
        EXPECT_EQ(otherWhoMay(FileUse::changing, test.list), test.changer) << test.what << ": who may change";
    }
}

// Without this program's user among the trusted, its file is another's.
TEST(AccessList, ThisProgramsUserOnlyWhenTrusted) {
    // The user is both the owner and named in an entry with full control, so two grounds would
    // make him an other once he is no longer trusted.
    const AccessList list{self, true, {allow(system, full), allow(self, full)}};
    EXPECT_FALSE(os::otherWhoMay(FileUse::changing, list, {self}));
    const auto other = os::otherWhoMay(FileUse::changing, list, {});
    // Stops the test here when nobody is reported, since the next lines look inside the result.
    ASSERT_TRUE(other);
    EXPECT_EQ(other->sid, self);
    // Ownership is what gets reported, although the entry for the same SID would be enough by
    // itself.
    EXPECT_TRUE(other->owner);
}

}  // namespace
