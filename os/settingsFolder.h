#pragma once
// Where the system keeps the settings files of the programs.

#include <string>

namespace os {

// The full path of the settings file of that name: in /etc/xpl on POSIX; on Windows in the folder
// Kelbrin of the common application data (the known folder ProgramData, C:\ProgramData by
// default). Empty when the system names no such folder.
std::string settingsFilePath(const std::string& fileName);

}  // namespace os
