#pragma once
// The console the program was started from.

namespace os {

// True when standard error is a terminal (a console window on Windows) that a person reads.
bool standardErrorIsTerminal();

// Makes standard output pass bytes through unchanged: Windows's text mode would turn each line
// feed into CR LF. Nothing to do on POSIX.
void writeStandardOutputAsBytes();

}  // namespace os
