#include "os/localChannel.h"

#include "os/win32/overlapped.h"
#include "os/win32/pipeConnection.h"
#include "os/win32/pipeSecurity.h"

namespace os {

namespace {

using win32::UniqueHandle;

// Room for a control request or reply; a longer one is carried across several reads.
constexpr DWORD pipeBufferSize = 64 * 1024;

// One instance of the pipe. The first one must be new, so that a name another process serves (or
// squats on) is never joined.
UniqueHandle createInstance(const std::string& name, win32::PipeSecurity& security, bool first) {
    const DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    const DWORD pipeMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    return win32::ownedHandle(CreateNamedPipeA(name.c_str(), openMode, pipeMode, PIPE_UNLIMITED_INSTANCES,
                                               pipeBufferSize, pipeBufferSize, 0, security.attributes()));
}

// FILE_FLAG_FIRST_PIPE_INSTANCE refuses a name that exists already, but Wine ignores that flag and
// joins the pipe: the count of its instances tells there too, as a first instance is alone.
bool alone(HANDLE instance) {
    DWORD instances = 0;
    return GetNamedPipeHandleStateA(instance, nullptr, &instances, nullptr, nullptr, nullptr, 0) && instances == 1;
}

// Always one instance waits for the next client; the one a client took is handed out and another
// made, so that several clients are served at once.
class PipeListener final : public LocalListener {
public:
    explicit PipeListener(std::string pipeName) : name(std::move(pipeName)) {}

    // The first instance fails with access denied when the name exists (or another user's security
    // refuses us), and with pipe busy when it exists with all its instances taken.
    ChannelStatus open() {
        if (!security.attributes() || !connectEvent) return ChannelStatus::failed;
        waiting = createInstance(name, security, true);
        if (!waiting) {
            const DWORD error = GetLastError();
            const bool served = error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY;
            return served ? ChannelStatus::inUse : ChannelStatus::failed;
        }
        if (alone(waiting.get())) return ChannelStatus::ok;
        waiting.reset();
        return ChannelStatus::inUse;
    }

    std::unique_ptr<LocalConnection> accept(Waitable stop) override {
        if (!waiting) waiting = createInstance(name, security, false);
        if (!waiting || !connectClient(stop)) return nullptr;
        auto connection = win32::PipeConnection::open(std::move(waiting));
        waiting = createInstance(name, security, false);
        return connection;
    }

private:
    // ERROR_PIPE_CONNECTED: a client came between the instance's creation and this call.
    // ERROR_NO_DATA: one came and left already; its connection reads the end of the stream at once.
    bool connectClient(Waitable stop) {
        OVERLAPPED io{};
        io.hEvent = connectEvent.get();
        const BOOL started = ConnectNamedPipe(waiting.get(), &io);
        const win32::IoOutcome outcome = win32::completeIo(waiting.get(), io, started, stop, infiniteWait);
        if (outcome.result == win32::IoOutcome::done) return true;
        return outcome.result == win32::IoOutcome::failed &&
               (outcome.error == ERROR_PIPE_CONNECTED || outcome.error == ERROR_NO_DATA);
    }

    std::string name;
    win32::PipeSecurity security;
    UniqueHandle connectEvent = win32::createIoEvent();
    UniqueHandle waiting;
};

}  // namespace

std::unique_ptr<LocalListener> listenLocal(const std::string& name, ChannelStatus* status) {
    auto listener = std::make_unique<PipeListener>(name);
    *status = listener->open();
    if (*status != ChannelStatus::ok) return nullptr;
    return listener;
}

}  // namespace os
