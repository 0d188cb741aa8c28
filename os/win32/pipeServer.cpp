#include "os/win32/pipeServer.h"

#include "os/win32/handle.h"
#include "os/win32/processUser.h"

namespace os::win32 {

namespace {

constexpr const char* systemSid = "S-1-5-18";

}  // namespace

bool mayServe(const std::string& serverSid, const std::string& clientSid) {
    return !serverSid.empty() && (serverSid == systemSid || serverSid == clientSid);
}

// The server's identifier names the process that made the pipe's instance; the client holds that
// instance open, so the identifier stays the server's while it is read.
bool servedByTrustedUser(HANDLE pipe) {
    ULONG serverId = 0;
    if (!GetNamedPipeServerProcessId(pipe, &serverId)) return false;
    const UniqueHandle server = ownedHandle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverId));
    return server && mayServe(processUserSid(server.get()), processUserSid(GetCurrentProcess()));
}

}  // namespace os::win32
