#pragma once
// Who besides the system's administrators may read a file that holds a secret (a password), or
// change the settings of a service.

#include <string>

namespace os {

// True when others may read the file. POSIX: its group or everyone (its owner and root may).
// Windows: anyone but SYSTEM, the Administrators and this program's own user, as the file's owner
// (who may change the list) and access list allow; a file without an access list is everyone's,
// and one whose owner or list cannot be read is refused as others'.
bool isReadableByOthers(const std::string& path);

// The command that keeps the others out, for the message that refuses the file.
std::string keepOthersOutCommand(const std::string& path);

// Who else owns the file or folder or may change it (write it, add to it, delete or rename it, or
// change its list), in words that follow its name: empty when no one, or when it is not there;
// else "is owned by NAME", "may be changed by NAME", or that its owner and list cannot be read.
// POSIX: anyone but root and this program's user owns it, or its group or everyone may write it.
std::string othersWhoMayChange(const std::string& path);

// The command that gives the file or folder to the administrators alone (a folder lets the users
// read what it holds), for the message that refuses it.
std::string keepOthersFromChangingCommand(const std::string& path);

}  // namespace os
