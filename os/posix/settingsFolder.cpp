/*
 * Prefixes the file name with a fixed folder, creating nothing.
 */
#include "os/settingsFolder.h"

namespace os {

std::string settingsFilePath(const std::string& fileName) { return "/etc/xpl/" + fileName; }

}  // namespace os
