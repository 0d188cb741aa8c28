#pragma once
// Who besides its owner may read a file.

#include <string>

namespace os {

// True when users other than the file's owner may read it: its group or everyone. Windows keeps
// such rights in access lists that a service's folder already restricts: false there.
bool isReadableByOthers(const std::string& path);

}  // namespace os
