/*
 * Forks a child that answers connections on a Unix socket with one fixed text, while the parent's
 * constructor waits on a pipe for a single byte that says the child is listening. A child that
 * fails first just exits, which closes the pipe, so the parent reads nothing and ready stays
 * false. The destructor kills and reaps the child before it unlinks the path.
 */
#include "fakeHub.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Rounds of 100 ms the child serves: a minute.
constexpr int servingRounds = 600;
constexpr int requestMilliseconds = 5000;
constexpr int longestRequest = 100;

// Up to the request's line end, or until it stops coming.
void readRequest(int connection) {
    pollfd readable{connection, POLLIN, 0};
    char byte = 0;
    for (int count = 0; count < longestRequest && byte != '\n'; ++count) {
        // The wait starts anew for each byte, so the limit is on silence, not on the whole
        // request.
        if (poll(&readable, 1, requestMilliseconds) != 1 || read(connection, &byte, 1) != 1) return;
    }
}

void serve(int listening, const std::string& answer) {
    for (int round = 0; round < servingRounds; ++round) {
        pollfd waiting{listening, POLLIN, 0};
        if (poll(&waiting, 1, 100) != 1) continue;
        const int connection = accept(listening, nullptr, nullptr);
        if (connection < 0) continue;
        readRequest(connection);
        send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        close(connection);
    }
}

bool becomeUser(uid_t user) {
    // The user goes last: after setuid the process could no longer change its groups.
    return user == geteuid() || (setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0);
}

// In the child: tells the parent through the pipe once it listens, then serves.
[[noreturn]] void runListener(const sockaddr_un& address, uid_t user, const std::string& answer, int readyPipe) {
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool set = listening >= 0 &&
                     bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     becomeUser(user) && listen(listening, 16) == 0;
    const char ready = 1;
    // _exit skips the exit handlers and buffered output that the fork copied from the test
    // program.
    if (!set || write(readyPipe, &ready, 1) != 1) _exit(1);
    close(readyPipe);
    serve(listening, answer);
    _exit(0);
}

}  // namespace

FakeHub::FakeHub(const std::string& path, const std::string& answer, uid_t user) : socketPath(path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    int readyEnds[2];
    if (path.size() >= sizeof address.sun_path || pipe2(readyEnds, O_CLOEXEC) != 0) return;
    path.copy(address.sun_path, path.size());
    child = fork();
    if (child == 0) runListener(address, user, answer, readyEnds[1]);
    // Were this end left open here, a child that died early would go unnoticed until the ten
    // seconds ran out.
    close(readyEnds[1]);
    pollfd told{readyEnds[0], POLLIN, 0};
    char byte = 0;
    ready = child > 0 && poll(&told, 1, 10'000) == 1 && read(readyEnds[0], &byte, 1) == 1;
    close(readyEnds[0]);
}

FakeHub::~FakeHub() {
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    unlink(socketPath.c_str());
}
