// Stands in for a system tool in the installer test's Wine prefix (netsh.exe, icacls.exe), where
// Wine's are stubs that do nothing: appends its arguments as one line to NAME.log beside itself,
// NAME being its own name, and succeeds.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The command line without the program's name, quoted or not.
const char* argumentsOf(const char* commandLine) {
    const char* at = commandLine;
    if (*at == '"') {
        ++at;
        while (*at && *at != '"') ++at;
        if (*at) ++at;
    } else {
        while (*at && *at != ' ' && *at != '\t') ++at;
    }
    while (*at == ' ' || *at == '\t') ++at;
    return at;
}

}  // namespace

int main() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 1;
    std::string log(path);
    log = log.substr(0, log.find_last_of('.')) + ".log";
    FILE* file = std::fopen(log.c_str(), "ab");
    if (!file) return 1;
    std::fprintf(file, "%s\n", argumentsOf(GetCommandLineA()));
    return std::fclose(file) == 0 ? 0 : 1;
}
