#pragma once
// The socket files that listeners made, removed when a signal ends the process: a hub that runs
// in a console has no handler of its own, and its files would pile up otherwise.

#include <sys/types.h>

#include <string>

namespace os::posix {

// Remembers the file, known by device and inode, and from then on removes it before SIGINT,
// SIGTERM or SIGHUP ends the process in the default way; a signal the process handles or ignores
// is left as it is. The slot to forget it by, or -1 when every slot is taken.
int guardSocketFile(const std::string& path, dev_t device, ino_t inode);
void forgetSocketFile(int slot);

}  // namespace os::posix
