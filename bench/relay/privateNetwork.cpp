/*
 * Runs a piece of work in a forked child with its own network namespace, while the parent stays in
 * the one it had. The child writes its RunResult into a pipe as raw bytes and the parent reads
 * them back, so RunResult must hold its data in itself, without pointers or strings. Failures on
 * either side also come back as a RunResult, with a failure text.
 */
#include "bench/relay/privateNetwork.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// The loopback interface of a new namespace starts down. Its flags are read first so that IFF_UP
// is added to them and the others are kept.
bool bringLoopbackUp() {
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    bool up = ioctl(probe, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ioctl(probe, SIOCSIFFLAGS, &request) == 0;
    close(probe);
    return up;
}

RunResult runInChild(const std::function<RunResult()>& work) {
    if (unshare(CLONE_NEWNET) != 0) return failedRun("cannot make a network namespace (root needed)");
    if (!bringLoopbackUp()) return failedRun("cannot bring the loopback interface up");
    return work();
}

// Reads the child's result; a child that ends or runs out of time without one gives a failure.
RunResult readResult(int pipeEnd, double timeLimitSeconds) {
    RunResult result;
    pollfd readable{pipeEnd, POLLIN, 0};
    // A child that dies also wakes this poll, through the hang-up of the pipe; the read then gets
    // 0 bytes and the failure is reported without waiting for the limit.
    if (poll(&readable, 1, static_cast<int>(timeLimitSeconds * 1000)) != 1) return failedRun("the run did not end in time");
    if (read(pipeEnd, &result, sizeof result) != static_cast<ssize_t>(sizeof result)) {
        return failedRun("the run ended without a result");
    }
    return result;
}

}  // namespace

RunResult failedRun(const char* text) {
    RunResult result;
    std::snprintf(result.failure, sizeof result.failure, "%s", text);
    return result;
}

RunResult runInPrivateNetwork(const std::function<RunResult()>& work, double timeLimitSeconds) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return failedRun("no pipe");
    // Output still buffered at the fork would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return failedRun("cannot fork");
    if (child == 0) {
        close(pipeEnds[0]);
        const RunResult result = runInChild(work);
        const bool written = write(pipeEnds[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
        // Leaves without running the exit handlers and static destructors that the child inherited
        // from the parent.
        _exit(written ? 0 : 1);
    }
    // While the parent held this end open, the death of the child would cause no hang-up on the
    // pipe.
    close(pipeEnds[1]);
    RunResult result = readResult(pipeEnds[0], timeLimitSeconds);
    close(pipeEnds[0]);
    kill(child, SIGKILL);  // only matters when it ran out of time; it has written its result otherwise
    // Collects the ended child, which would otherwise remain as a zombie.
    waitpid(child, nullptr, 0);
    return result;
}
