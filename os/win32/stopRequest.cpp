#include "os/stopRequest.h"

#include <windows.h>

namespace os {

namespace {

// Windows ends the process once the handler of a closing console returns: this much time is
// left for the program to end by itself, which ends the handler's thread with it.
constexpr DWORD closingGraceMilliseconds = 4000;

// The exit code of a console program that Ctrl-C or Ctrl-Break ended (STATUS_CONTROL_C_EXIT).
constexpr UINT endedByControlC = 0xC000013A;

Event* stopEvent = nullptr;
volatile LONG interrupted = 0;

BOOL WINAPI requestStop(DWORD controlType) {
    if (controlType == CTRL_C_EVENT || controlType == CTRL_BREAK_EVENT) InterlockedExchange(&interrupted, 1);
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

// A closing console's process is ended by Windows itself once the handler returns.
void endAsRequested() {
    if (interrupted != 0) ExitProcess(endedByControlC);
}

}  // namespace os
