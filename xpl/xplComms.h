#pragma once
// The transport through which xPL messages reach and leave the network.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "os/wait.h"
#include "xpl/xplMsg.h"

namespace xpl {

class xplComms {
public:
    // Datagrams are read into buffers of this size, at most one byte less, so a terminating
    // zero always fits behind the data.
    static constexpr std::size_t receiveBufferSize = 2048;
    // The receive buffer holds this many such buffers, for datagrams taken in one batch.
    static constexpr std::size_t receiveBatchSize = 16;

    xplComms(const xplComms&) = delete;
    xplComms& operator=(const xplComms&) = delete;

    // True when the message was handed to the network; the caller keeps the message.
    virtual bool send(xplMsg* message) = 0;
    // A new message, released by the caller, or none. A signal of handle (os::Waitable{}:
    // none) ends the wait early; 0 does not wait, os::infiniteWait waits without limit.
    virtual xplMsg* receive(os::Waitable handle, std::uint32_t timeoutMilliseconds) = 0;
    // True when the heartbeat was handed to the network.
    virtual bool sendHeartbeat(const std::string& source, std::int32_t interval, const std::string& version,
                               bool config, bool end) = 0;
    virtual ~xplComms() = default;
    // An implementation acquires its resources and calls this last.
    virtual bool connect();
    // An implementation releases its resources and then calls this.
    virtual void disconnect();

    bool isConnected() const { return connected; }

protected:
    xplComms();

    std::unique_ptr<char[]> receiveBuffer;
    bool connected = false;
};

// Disconnects and deletes a transport; nothing for null.
void destroyComms(xplComms* comms);

}  // namespace xpl
