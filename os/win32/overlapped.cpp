/*
 * Brings an overlapped operation to its end: finished, failed, or cut short by the wake waitable,
 * the timeout or a failed wait.
 */
#include "os/win32/overlapped.h"

namespace os::win32 {

namespace {

IoOutcome result(HANDLE file, OVERLAPPED& io, BOOL wait) {
    DWORD transferred = 0;
    if (GetOverlappedResult(file, &io, &transferred, wait)) return {IoOutcome::done, transferred, 0};
    return {IoOutcome::failed, transferred, GetLastError()};
}

}  // namespace

IoOutcome completeIo(HANDLE file, OVERLAPPED& io, BOOL started, Waitable wake, std::uint32_t timeoutMilliseconds) {
    if (!started) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) return {IoOutcome::failed, 0, error};
        const Waitable waitables[] = {Waitable{reinterpret_cast<std::intptr_t>(io.hEvent)}, wake};
        if (waitForAny(waitables, timeoutMilliseconds) != 0) {
            // The kernel may use io and the buffer until the cancel has taken effect, so the next
            // call waits for that; an operation that finished first still counts as done.
            CancelIoEx(file, &io);
            const IoOutcome cancelled = result(file, io, TRUE);
            return cancelled.result == IoOutcome::done ? cancelled : IoOutcome{IoOutcome::cut, 0, 0};
        }
    }
    return result(file, io, FALSE);
}

}  // namespace os::win32
