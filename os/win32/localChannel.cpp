#include "os/localChannel.h"

#include "os/win32/pipeConnection.h"
#include "os/win32/pipePeer.h"

namespace os {

namespace {

using win32::UniqueHandle;

// How long a client waits for an instance while every one is busy with another client.
constexpr DWORD busyWaitMilliseconds = 2000;
constexpr std::uint16_t standardHubPort = 3865;

// Identification only: a process that serves the name cannot act as the client, whoever it is.
UniqueHandle openPipe(const std::string& name) {
    return win32::ownedHandle(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                          nullptr));
}

ChannelStatus openFailure(DWORD error) {
    if (error == ERROR_FILE_NOT_FOUND) return ChannelStatus::notFound;
    if (error == ERROR_ACCESS_DENIED) return ChannelStatus::accessDenied;
    return ChannelStatus::failed;
}

}  // namespace

// While every instance is busy, the client waits a bounded time for one and tries once more.
std::unique_ptr<LocalConnection> connectLocal(const std::string& name, ChannelStatus* status) {
    UniqueHandle pipe = openPipe(name);
    if (!pipe && GetLastError() == ERROR_PIPE_BUSY && WaitNamedPipeA(name.c_str(), busyWaitMilliseconds))
        pipe = openPipe(name);
    if (!pipe) {
        *status = openFailure(GetLastError());
        return nullptr;
    }
    if (!win32::pipePeer(pipe.get()).trusted) {
        *status = ChannelStatus::serverOfAnotherUser;
        return nullptr;
    }
    auto connection = win32::PipeConnection::open(std::move(pipe));
    *status = connection ? ChannelStatus::ok : ChannelStatus::failed;
    return connection;
}

std::string hubChannelName(std::uint16_t receivePort) {
    const std::string name = R"(\\.\pipe\Kelbrin)";
    return receivePort == standardHubPort ? name : name + '-' + std::to_string(receivePort);
}

// Every user's programs find the service's hub by the one name.
std::string serviceHubChannelName(std::uint16_t receivePort) { return hubChannelName(receivePort); }

bool runsAsServiceUser() { return false; }

}  // namespace os
