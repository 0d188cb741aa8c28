#pragma once
// A listener of the test's own on a control channel's path, standing in for the hub: it reads
// each request line, answers with the same text and closes. It runs in a child process, which
// may listen as another user, and ends by itself after a minute.

#include <sys/types.h>

#include <string>

class FakeHub {
public:
    // Binds the path as the test's user and listens as the given one: a connection carries the
    // user the listener had when it began to listen.
    FakeHub(const std::string& path, const std::string& answer, uid_t user);
    // Ends the child and removes the socket file.
    ~FakeHub();
    FakeHub(const FakeHub&) = delete;
    FakeHub& operator=(const FakeHub&) = delete;

    bool listening() const { return ready; }

private:
    std::string socketPath;
    pid_t child = -1;
    bool ready = false;
};
