/*
 * Tests whether standard error is a terminal; the byte-output call does nothing here.
 */
#include "os/console.h"

#include <unistd.h>

namespace os {

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void writeStandardOutputAsBytes() {}

}  // namespace os
