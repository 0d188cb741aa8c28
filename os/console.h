#pragma once
// The console the program was started from.

namespace os {

// True when standard error is a terminal (a console window on Windows) that a person reads.
bool standardErrorIsTerminal();

}  // namespace os
