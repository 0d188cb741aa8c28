#pragma once
// What a console shows of a program's output, for tests that read a Windows program's events
// echoed to a terminal under Wine.

#include <string>

// Without the terminal's control sequences: Wine's console draws a space by moving the cursor,
// and hides and shows the cursor around each character.
std::string consoleText(const std::string& drawn);

// Without line ends as well: a terminal ends its lines with CR LF, and Wine's console breaks them
// at its width.
std::string unbrokenConsoleText(const std::string& drawn);
