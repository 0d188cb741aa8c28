/*
 * Returns this computer's name, or an empty string when the system call fails.
 */
#include "os/hostName.h"

#include <limits.h>
#include <unistd.h>

namespace os {

std::string hostName() {
    // The last byte stays zero, so even a name cut short is terminated.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace os
