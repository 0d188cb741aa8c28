#pragma once
// A file's or folder's owner and access list as the system keeps them, in the terms that
// os::otherWhoMay judges.

#include <windows.h>

#include <optional>
#include <string>

#include "os/accessList.h"

namespace os::win32 {

// None when the descriptor lacks an owner, or its list holds an entry other than one that allows
// or denies (which would not be weighed).
std::optional<AccessList> readAccessList(PSECURITY_DESCRIPTOR descriptor);

// The object's own, a link judged as itself rather than what it leads to. None when it cannot be
// read; notFound tells whether it is not there.
std::optional<AccessList> readFileAccessList(const std::string& path, bool& notFound);

// "NAME (SID)" where the system knows the name, else the SID.
std::string accountName(const std::string& sid);

}  // namespace os::win32
