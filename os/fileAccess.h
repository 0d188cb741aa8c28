#pragma once
// Who besides the system's administrators may read a file that holds a secret (a password).

#include <string>

namespace os {

// True when others may read the file. POSIX: its group or everyone (its owner and root may).
// Windows: anyone but SYSTEM, the Administrators, and an owner who is one of those two, as the
// file's access list grants reading; a file without an access list is everyone's.
bool isReadableByOthers(const std::string& path);

// The command that keeps the others out, for the message that refuses the file.
std::string keepOthersOutCommand(const std::string& path);

}  // namespace os
