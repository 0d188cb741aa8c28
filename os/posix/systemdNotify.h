#pragma once
// systemd's notification protocol: datagrams to the socket that NOTIFY_SOCKET names, in the
// abstract namespace when the name starts with "@".

#include <string>
#include <string_view>

namespace os {

// Sends one notification; with a descriptor, that descriptor goes along with it (FDSTORE=1).
bool notifySystemd(const std::string& socketName, std::string_view message, int descriptor = -1);
// Returns once systemd has dealt with every notification sent before (BARRIER=1), or after the
// time-out; false then.
bool awaitSystemd(const std::string& socketName, int timeoutMilliseconds);

}  // namespace os
