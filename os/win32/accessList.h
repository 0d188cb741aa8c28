#pragma once
// What a file's security descriptor lets others do, judged apart from the file so that any
// descriptor can be tried.

#include <windows.h>

namespace os::win32 {

// True when no one but SYSTEM and the Administrators may read: every entry of the access list that
// grants reading names one of them, or the owner (also as OWNER RIGHTS) while the owner is one of
// them. Entries that only pass on to files made inside are skipped; deny entries are not weighed,
// so a list that allows a user and then denies him is refused too. A missing list allows everyone.
bool onlyAdministratorsMayRead(PSECURITY_DESCRIPTOR descriptor);

}  // namespace os::win32
