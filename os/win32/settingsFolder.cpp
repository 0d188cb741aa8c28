#include "os/settingsFolder.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace os {

namespace {

// In the program's code page, as the narrow paths of the C++ library take them.
std::string narrow(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.pop_back();
    return result;
}

}  // namespace

std::string settingsFilePath(const std::string& fileName) {
    PWSTR folder = nullptr;
    std::string path;
    if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder) == S_OK) {
        const std::string programData = narrow(folder);
        if (!programData.empty()) path = programData + "\\Kelbrin\\" + fileName;
    }
    CoTaskMemFree(folder);
    return path;
}

}  // namespace os
