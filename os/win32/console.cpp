#include "os/console.h"

#include <windows.h>

namespace os {

// A console handle accepts GetConsoleMode; a file, a pipe or the NUL device does not.
bool standardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace os
