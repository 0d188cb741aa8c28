#pragma once
// A kernel handle that closes itself. INVALID_HANDLE_VALUE is never stored: ownedHandle turns it into
// an empty owner, so that one test of the pointer tells whether there is a handle.

#include <windows.h>

#include <memory>

namespace os::win32 {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};

using UniqueHandle = std::unique_ptr<void, HandleCloser>;

inline UniqueHandle ownedHandle(HANDLE handle) {
    return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// A manual-reset event for one overlapped operation at a time.
inline UniqueHandle createIoEvent() { return ownedHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr)); }

}  // namespace os::win32
