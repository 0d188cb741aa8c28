#include "os/win32/pipePeer.h"

#include <utility>

#include "os/win32/handle.h"
#include "os/win32/processUser.h"

namespace os::win32 {

namespace {

// The server's identifier names the process that made the pipe's instance, the client's the one
// that opened it; this end holds the instance open, so the identifier stays that process's while
// it is read.
bool otherEndProcessId(HANDLE pipe, ULONG* processId) {
    DWORD flags = 0;
    if (!GetNamedPipeInfo(pipe, &flags, nullptr, nullptr, nullptr)) return false;
    return (flags & PIPE_SERVER_END) != 0 ? GetNamedPipeClientProcessId(pipe, processId)
                                          : GetNamedPipeServerProcessId(pipe, processId);
}

}  // namespace

ChannelPeer pipePeer(HANDLE pipe) {
    ULONG processId = 0;
    if (!otherEndProcessId(pipe, &processId)) return {};
    const UniqueHandle process = ownedHandle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) return {};
    std::string user = processUserSid(process.get());
    const bool trusted = trustedUser(user, processUserSid(GetCurrentProcess()));
    return {std::move(user), trusted};
}

}  // namespace os::win32
