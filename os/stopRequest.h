#pragma once
// Requests from outside that the program end: Ctrl-C, SIGTERM, the terminal or the console window
// closing.

#include "os/event.h"

namespace os {

// From now on, the first such request sets stop, so that the program can end in its own time.
// POSIX: SIGINT, SIGTERM and SIGHUP; a second one of the same kind ends the program at once.
// Windows: the console's control events; when the console closes, the program has a few seconds.
// False when the handler cannot be installed. stop must outlive the program's run.
bool setOnStopRequest(Event& stop);

// After a stop that such a request asked for, ends the program as the request would have ended it
// without a handler (POSIX: by that signal; Windows: Ctrl-C's or Ctrl-Break's exit code), so that
// whoever started it sees the same end. Returns when no such request came.
void endAsRequested();

}  // namespace os
