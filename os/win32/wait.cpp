/*
 * Waits until one of several handles is signalled and answers with its index in the span, or with
 * waitTimedOut or waitFailed.
 */
#include "os/wait.h"

#include <windows.h>

#include <array>

namespace os {

// The handles live on the stack: a wait allocates nothing.
int waitForAny(std::span<const Waitable> waitables, std::uint32_t timeoutMilliseconds) {
    if (waitables.empty() || waitables.size() > maxWaitables) return waitFailed;
    std::array<HANDLE, maxWaitables> handles{};
    for (std::size_t i = 0; i < waitables.size(); ++i) {
        if (!waitables[i].valid() || waitables[i].native == 0) return waitFailed;
        handles[i] = reinterpret_cast<HANDLE>(waitables[i].native);
    }
    const auto count = static_cast<DWORD>(waitables.size());
    const DWORD result = WaitForMultipleObjects(count, handles.data(), FALSE, timeoutMilliseconds);
    if (result == WAIT_TIMEOUT) return waitTimedOut;
    // If several are signalled, the lowest index wins. With three handles, 0 to 2 are indexes;
    // WAIT_FAILED lies above and falls through.
    if (result < WAIT_OBJECT_0 + count) return static_cast<int>(result - WAIT_OBJECT_0);
    return waitFailed;
}

}  // namespace os
