#pragma once
// Ending the process by a signal as if it had no handler for it.

namespace os::posix {

// Sets the signal's default action and raises it. Safe in a signal handler.
void endBySignal(int number);

}  // namespace os::posix
