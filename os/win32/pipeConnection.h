#pragma once
// One end of a connected pipe: the server's instance or the client's handle. Either end just closes:
// the instance is never disconnected, since disconnecting discards what the client has not read yet
// (the last reply), while a closed end lets the other read it all and then the end of the stream.

#include <memory>

#include "os/event.h"
#include "os/localChannel.h"
#include "os/win32/handle.h"

namespace os::win32 {

class PipeConnection final : public LocalConnection {
public:
    // Null when the events a connection waits on cannot be made.
    static std::unique_ptr<LocalConnection> open(UniqueHandle pipe);

    PipeConnection(UniqueHandle pipe, UniqueHandle readEvent, UniqueHandle writeEvent);
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;

    int receive(char* buffer, std::size_t capacity, std::uint32_t timeoutMilliseconds) override;
    bool send(std::string_view data) override;
    void interrupt() override;
    bool peerMayUse() const override { return true; }
    ChannelPeer peer() const override;

private:
    // Writes one piece: the bytes the pipe took, or 0 when the write failed or was interrupted.
    DWORD write(const char* data, DWORD length);

    UniqueHandle pipe;
    // Reading and writing may happen at once in two threads: each has its own event.
    UniqueHandle readEvent;
    UniqueHandle writeEvent;
    Event interrupted{false};
};

}  // namespace os::win32
