#pragma once
// What the hub hands to the service manager to outlive its own process, and takes back when it
// starts again: its receive socket and its client table. Linux under systemd: the descriptor store
// (FDSTORE), the table in a memory file there, and at stop in a file of the service's state folder;
// Windows as a service: a state file of the service's own, written at stop. Linux without systemd
// but with a state folder named (a container): the table in that folder, written at stop. Anywhere
// else (a console) nothing is kept and nothing comes back.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "os/socket.h"

namespace os {

// When the table is handed over: never, after each change, or once as the service stops.
enum class TableKeeping { none, asItChanges, atStop };

class RestartState {
public:
    virtual ~RestartState() = default;

    // The boot of the computer that this process runs in, as text: Linux the kernel's boot id,
    // Windows the boot time. Empty when it cannot be read, which restores nothing.
    virtual std::string bootIdentity() = 0;

    // The receive socket handed back at this start when it is bound as bindReceiveSocket binds it
    // for this address and port; any other handed back is closed and no longer kept.
    // invalidSocket when none, and after the first call.
    virtual Socket takeSocket(std::uint32_t address, std::uint16_t port) = 0;
    // Keeps the socket for the next start in place of any kept before; false where nothing keeps it.
    virtual bool keepSocket(Socket socket) = 0;
    // No longer keeps the socket, before its holder closes it to bind the port anew: returns once
    // the manager has let its copy go (or has not answered within a few seconds).
    virtual void forgetSocket() = 0;

    // The table's bytes handed back at this start; empty when none, and after the first call.
    virtual std::vector<std::uint8_t> takeTable() = 0;
    virtual TableKeeping tableKeeping() = 0;
    // Keeps these bytes as the table, replacing those kept before.
    virtual void keepTable(std::span<const std::uint8_t> bytes) = 0;
    // The table as the process stops, where what keepTable keeps would not outlive a stop of the
    // service (systemd empties its store): a state file then holds it until the next start takes
    // it. Nothing where keepTable's own outlives it.
    virtual void keepTableAcrossStop(std::span<const std::uint8_t>) {}
};

// The platform's own, for this process.
RestartState& restartState();
// Tests put in their own; nullptr restores the platform's.
void replaceRestartState(RestartState* state);

namespace native {
RestartState& restartState();
}  // namespace native

}  // namespace os
