#include "os/fileAccess.h"

namespace os {

bool isReadableByOthers(const std::string&) { return false; }

}  // namespace os
