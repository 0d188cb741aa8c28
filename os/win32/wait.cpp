#include "os/wait.h"

#include <windows.h>

#include <vector>

namespace os {

int waitForAny(std::span<const Waitable> waitables, std::uint32_t timeoutMilliseconds) {
    std::vector<HANDLE> handles;
    for (const auto& waitable : waitables) {
        if (!waitable.valid() || waitable.native == 0) return waitFailed;
        handles.push_back(reinterpret_cast<HANDLE>(waitable.native));
    }
    const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                                timeoutMilliseconds);
    if (result == WAIT_TIMEOUT) return waitTimedOut;
    if (result < WAIT_OBJECT_0 + handles.size()) return static_cast<int>(result - WAIT_OBJECT_0);
    return waitFailed;
}

}  // namespace os
