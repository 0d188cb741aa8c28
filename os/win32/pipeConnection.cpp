#include "os/win32/pipeConnection.h"

#include <algorithm>
#include <climits>

#include "os/win32/overlapped.h"
#include "os/win32/pipePeer.h"

namespace os::win32 {

std::unique_ptr<LocalConnection> PipeConnection::open(UniqueHandle pipe) {
    UniqueHandle readEvent = createIoEvent();
    UniqueHandle writeEvent = createIoEvent();
    if (!readEvent || !writeEvent) return nullptr;
    auto connection = std::make_unique<PipeConnection>(std::move(pipe), std::move(readEvent), std::move(writeEvent));
    if (!connection->interrupted.valid()) return nullptr;
    return connection;
}

PipeConnection::PipeConnection(UniqueHandle pipeHandle, UniqueHandle readIoEvent, UniqueHandle writeIoEvent)
    : pipe(std::move(pipeHandle)), readEvent(std::move(readIoEvent)), writeEvent(std::move(writeIoEvent)) {}

int PipeConnection::receive(char* buffer, std::size_t capacity, std::uint32_t timeoutMilliseconds) {
    if (interrupted.isSet()) return -1;
    // The count must fit the result.
    const auto length = static_cast<DWORD>(std::min<std::size_t>(capacity, INT_MAX));
    OVERLAPPED io{};
    io.hEvent = readEvent.get();
    const BOOL started = ReadFile(pipe.get(), buffer, length, nullptr, &io);
    const IoOutcome outcome = completeIo(pipe.get(), io, started, interrupted.waitable(), timeoutMilliseconds);
    if (outcome.result == IoOutcome::done) return static_cast<int>(outcome.transferred);
    // ERROR_NO_DATA: the client left before its instance was even accepted.
    const bool peerClosed = outcome.result == IoOutcome::failed &&
                            (outcome.error == ERROR_BROKEN_PIPE || outcome.error == ERROR_PIPE_NOT_CONNECTED ||
                             outcome.error == ERROR_NO_DATA);
    return peerClosed ? 0 : -1;
}

// The interruption is checked before each piece: a piece the pipe takes at once would not see it.
// Each turn writes at least one byte, so the loop ends with the data.
bool PipeConnection::send(std::string_view data) {
    for (;;) {
        if (interrupted.isSet()) return false;
        if (data.empty()) return true;
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(data.size(), MAXDWORD));
        const DWORD written = write(data.data(), piece);
        if (written == 0) return false;
        data.remove_prefix(written);
    }
}

DWORD PipeConnection::write(const char* data, DWORD length) {
    OVERLAPPED io{};
    io.hEvent = writeEvent.get();
    const BOOL started = WriteFile(pipe.get(), data, length, nullptr, &io);
    const IoOutcome outcome = completeIo(pipe.get(), io, started, interrupted.waitable(), infiniteWait);
    return outcome.result == IoOutcome::done ? outcome.transferred : 0;
}

void PipeConnection::interrupt() { interrupted.set(); }

ChannelPeer PipeConnection::peer() const { return pipePeer(pipe.get()); }

}  // namespace os::win32
