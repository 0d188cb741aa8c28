#include "notifySocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

NotifySocket::NotifySocket(const std::string& socketPath) : path(socketPath) {
    descriptor = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    bound = bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

NotifySocket::~NotifySocket() { close(descriptor); }

std::string NotifySocket::next(int timeoutMilliseconds) const {
    timeval limit{timeoutMilliseconds / 1000, (timeoutMilliseconds % 1000) * 1000};
    setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[512];
    const ssize_t length = recv(descriptor, buffer, sizeof buffer, 0);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

std::string NotifySocket::nextState(int timeoutMilliseconds) {
    for (int skipped = 0; skipped < 100; ++skipped) {
        std::string message = next(timeoutMilliseconds);
        if (!message.starts_with("STATUS=")) return message;
        statusLines.push_back(message);
    }
    return {};
}
