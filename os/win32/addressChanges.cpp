#include "os/socket.h"

namespace os::native {

// A socket bound to an address follows it from interface to interface: nothing to watch.
Waitable watchAddressChanges() { return {}; }
void takeAddressChanges(Waitable) {}
void stopWatchingAddressChanges(Waitable) {}

}  // namespace os::native
