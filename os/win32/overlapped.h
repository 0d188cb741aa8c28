#pragma once
// Finishing an overlapped operation on a pipe within a time limit, or sooner when woken.

#include <windows.h>

#include <cstdint>

#include "os/wait.h"

namespace os::win32 {

struct IoOutcome {
    enum Result { done, failed, cut } result;
    DWORD transferred;
    DWORD error;  // the system's error code when failed
};

// Completes the operation that started (the result of ReadFile, WriteFile or ConnectNamedPipe with
// io) began: waits for io's event, or for wake, at most timeoutMilliseconds. An operation cut short
// is cancelled and waited for, since its buffer belongs to the caller; one that finished before the
// cancellation took hold counts as done, so that no byte read or written is lost.
IoOutcome completeIo(HANDLE file, OVERLAPPED& io, BOOL started, Waitable wake, std::uint32_t timeoutMilliseconds);

}  // namespace os::win32
