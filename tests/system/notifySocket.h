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

    // The next notification, or empty after the time-out. What the service hands to the
    // descriptor store goes to stored instead, with its descriptor; barriers are answered at once.
    std::string next(int timeoutMilliseconds);
    // The next report of the service's state; the status lines between are kept in statusLines.
    std::string nextState(int timeoutMilliseconds);

    std::string path;
    bool bound = false;
    std::vector<std::string> statusLines;
    struct Stored {
        std::string text;
        int descriptor = -1;
    };
    std::vector<Stored> stored;
    int barriers = 0;

private:
    int descriptor = -1;
};
