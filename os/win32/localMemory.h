#pragma once
// Memory that the system allocated with LocalAlloc for the caller (descriptors, SIDs and texts the
// security functions return), freed with its owner.

#include <windows.h>

#include <memory>

namespace os::win32 {

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;

}  // namespace os::win32
