#pragma once
// A unix datagram socket standing in for systemd's notification socket.

#include <string>
#include <vector>

class NotifySocket {
public:
    explicit NotifySocket(const std::string& socketPath);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    // The next notification, or empty after the time-out.
    std::string next(int timeoutMilliseconds) const;
    // The next report of the service's state; the status lines between are kept in statusLines.
    std::string nextState(int timeoutMilliseconds);

    std::string path;
    bool bound = false;
    std::vector<std::string> statusLines;

private:
    int descriptor = -1;
};
