#pragma once
// The Windows side of the restart state: the client table in a state file of the service's own,
// %ProgramData%\Kelbrin\clients.dat, in a folder that only SYSTEM and the Administrators may use.

#include <cstddef>
#include <memory>
#include <string>

#include "os/restartState.h"

namespace os::win32 {

// A table larger than this is not read back: a table of every port there is takes 1.5 MiB.
inline constexpr std::size_t largestKeptTable = 2 * 1024 * 1024;

// The state folder's security: full control for SYSTEM and the Administrators, passed on to what
// the folder holds; P: nothing inherited from ProgramData, whose own list lets every user make and
// read files there.
inline constexpr wchar_t stateFolderSecurity[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// The folder and the file; empty when the common application-data folder cannot be found.
std::wstring stateFolder();
std::wstring stateFile();

// A restart state of its own, its table not yet taken (the platform's is one per process).
std::unique_ptr<RestartState> newRestartState();

}  // namespace os::win32
