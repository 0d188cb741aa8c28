#include "os/stopRequest.h"

#include <windows.h>

namespace os {

namespace {

// Windows ends the process once the handler of a closing console returns: this much time is
// left for the program to end by itself, which ends the handler's thread with it.
constexpr DWORD closingGraceMilliseconds = 4000;

Event* stopEvent = nullptr;

BOOL WINAPI requestStop(DWORD controlType) {
    stopEvent->set();
    if (controlType == CTRL_CLOSE_EVENT || controlType == CTRL_LOGOFF_EVENT || controlType == CTRL_SHUTDOWN_EVENT) {
        Sleep(closingGraceMilliseconds);
    }
    return TRUE;
}

}  // namespace

bool setOnStopRequest(Event& stop) {
    stopEvent = &stop;
    return SetConsoleCtrlHandler(requestStop, TRUE) != 0;
}

}  // namespace os
