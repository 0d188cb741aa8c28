/*
 * Tells whether group or others may read a file, and builds the command that takes that away.
 */
#include "os/fileAccess.h"

#include <sys/stat.h>

namespace os {

bool isReadableByOthers(const std::string& path) {
    struct stat status {};
    // Follows links; a file that cannot be examined counts as not readable.
    return stat(path.c_str(), &status) == 0 && (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

std::string keepOthersOutCommand(const std::string& path) { return "chmod 600 " + path; }

}  // namespace os
