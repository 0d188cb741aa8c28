#pragma once
// What outlives the process under systemd: its descriptor store. The receive socket goes there as
// "receive", the client table as "clients", a memory file rewritten at each change. A stop empties
// the store: the table then waits in clients.dat in the unit's state folder (STATE_DIRECTORY) for
// the next start. Without systemd, where STATE_DIRECTORY still names a folder (a container's
// volume), the table is written there at stop alone.

#include <string>
#include <vector>

#include "os/restartState.h"

namespace os {

// A descriptor that systemd passed to this process at its start, with the name it was stored under.
struct HandedBack {
    int descriptor = -1;
    std::string name;
};

// The descriptors passed to this process (LISTEN_FDS, LISTEN_FDNAMES), when LISTEN_PID names it.
// They are closed on exec: a program this one starts has another process id and takes none.
std::vector<HandedBack> takeHandedBackDescriptors();

class SystemdStore final : public RestartState {
public:
    // Without a notification socket no socket is kept and what was handed back is closed; the
    // table then outlives a stop only in a state folder. Without one no table outlives a stop.
    SystemdStore(std::string notifySocket, std::vector<HandedBack> handedBack,
                 std::string bootIdFile = "/proc/sys/kernel/random/boot_id", std::string stateFolder = "");
    ~SystemdStore() override;
    SystemdStore(const SystemdStore&) = delete;
    SystemdStore& operator=(const SystemdStore&) = delete;

    std::string bootIdentity() override;
    Socket takeSocket(std::uint32_t address, std::uint16_t port) override;
    bool keepSocket(Socket socket) override;
    void forgetSocket() override;
    std::vector<std::uint8_t> takeTable() override;
    TableKeeping tableKeeping() override;
    void keepTable(std::span<const std::uint8_t> bytes) override;
    void keepTableAcrossStop(std::span<const std::uint8_t> bytes) override;

private:
    bool store(const char* name, int descriptor);
    void unstore(const char* name);
    std::vector<int> handedBackAs(const char* name);
    void dropHandedBack();

    const std::string notifySocket;
    std::vector<HandedBack> handedBack;
    const std::string bootIdFile;
    // clients.dat in the state folder; empty without one.
    const std::string stateFile;
    int keptSocket = -1;
    // The memory file that holds the table, once there is one; its size as last written.
    int tableFile = -1;
    std::size_t tableSize = 0;
};

}  // namespace os
