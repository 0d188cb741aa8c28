#include "hubProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "network.h"

namespace {

std::string environmentOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

// The reading end in errorEnds[0], the child's in errorEnds[1].
void openErrorChannel(ErrorsTo errorsTo, int errorEnds[2]) {
    if (errorsTo == ErrorsTo::collected && pipe2(errorEnds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    if (errorsTo == ErrorsTo::terminal) {
        errorEnds[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (errorEnds[0] < 0 || grantpt(errorEnds[0]) != 0 || unlockpt(errorEnds[0]) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        errorEnds[1] = open(ptsname(errorEnds[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (errorEnds[1] < 0) throw std::runtime_error("no pseudo-terminal");
    }
}

// Moved above any of them first, so that none is overwritten before it has moved into place.
void handDown(const std::vector<int>& descriptors) {
    std::vector<int> moved;
    for (const int descriptor : descriptors) moved.push_back(fcntl(descriptor, F_DUPFD_CLOEXEC, 100));
    for (std::size_t index = 0; index < moved.size(); ++index) dup2(moved[index], 3 + static_cast<int>(index));
    static char processId[32];
    std::snprintf(processId, sizeof processId, "LISTEN_PID=%d", static_cast<int>(getpid()));
    putenv(processId);
}

pid_t spawn(const std::vector<std::string>& commandLine, const Namespace* inside,
            const std::vector<std::string>& environment, int& outputPipe, ErrorsTo errorsTo, int& errorPipe,
            const std::vector<int>& handedDown) {
    int pipeEnds[2];
    int errorEnds[2] = {-1, -1};
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    openErrorChannel(errorsTo, errorEnds);
    const pid_t child = fork();
    if (child == 0) {
        if (inside && !inside->enter()) _exit(126);
        setpgid(0, 0);
        dup2(pipeEnds[1], STDOUT_FILENO);
        if (errorEnds[1] >= 0) dup2(errorEnds[1], STDERR_FILENO);
        const int nothing = open("/dev/null", O_RDWR);
        dup2(nothing, STDIN_FILENO);
        for (const auto& entry : environment) putenv(const_cast<char*>(entry.c_str()));
        if (!handedDown.empty()) handDown(handedDown);
        std::vector<char*> arguments;
        for (const auto& word : commandLine) arguments.push_back(const_cast<char*>(word.c_str()));
        arguments.push_back(nullptr);
        execv(arguments[0], arguments.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    outputPipe = pipeEnds[0];
    if (errorEnds[1] >= 0) close(errorEnds[1]);
    errorPipe = errorEnds[0];
    return child;
}

// A Windows console program writes each line feed as CR LF; the tests compare the texts themselves.
std::string withLineFeeds(const std::string& text) {
    std::string result;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (!(text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) result += text[at];
    }
    return result;
}

}  // namespace

const Target& Target::current() {
    static const Target target{environmentOr("KELBRIN_PROGRAM", ""), environmentOr("KELBRIN_WINE", "")};
    return target;
}

std::vector<std::string> Target::windowsCommand(const std::vector<std::string>& arguments) const {
    std::vector<std::string> commandLine{wine};
    commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
    return commandLine;
}

HubProcess::HubProcess(const std::vector<std::string>& commandLine, const Namespace* inside,
                       const std::vector<std::string>& environment, ErrorsTo errorsTo,
                       const std::vector<int>& handedDown) {
    pid = spawn(commandLine, inside, environment, outputPipe, errorsTo, errorPipe, handedDown);
}

HubProcess::~HubProcess() { finish(0); }

void HubProcess::signal(int number) const {
    if (pid > 0) kill(pid, number);
}

const std::string& HubProcess::outputSoFar(int timeoutMilliseconds) {
    if (pid > 0 && readOutput(timeoutMilliseconds)) {
        for (int chunk = 0; chunk < 1000 && readOutput(0); ++chunk) {
        }
    }
    return output;
}

const std::string& HubProcess::errorsSoFar(int timeoutMilliseconds) {
    outputSoFar(timeoutMilliseconds);
    return errors;
}

// Reads what the process wrote, without waiting for the end of the pipes: a Wine server started by
// the program may hold them open long after the program ended.
bool HubProcess::readOutput(int timeoutMilliseconds) {
    pollfd readable[2] = {{outputPipe, POLLIN, 0}, {errorPipe, POLLIN, 0}};
    const nfds_t count = errorPipe >= 0 ? 2 : 1;
    if (poll(readable, count, timeoutMilliseconds) < 1) return false;
    bool read = false;
    for (nfds_t at = 0; at < count; ++at) {
        if (readable[at].revents == 0) continue;
        char buffer[4096];
        const ssize_t length = ::read(readable[at].fd, buffer, sizeof buffer);
        if (length > 0) {
            (at == 0 ? output : errors).append(buffer, static_cast<std::size_t>(length));
            read = true;
        }
    }
    // The end of the pipes: nothing more will come; pause instead of spinning on them.
    if (!read) usleep(20'000);
    return read;
}

Finished HubProcess::finish(int timeoutMilliseconds) {
    if (pid <= 0) return {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    int status = 0;
    Finished finished;
    for (;;) {
        readOutput(20);
        if (waitpid(pid, &status, WNOHANG) == pid) {
            finished.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            finished.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
    }
    for (int chunk = 0; chunk < 1000 && readOutput(0); ++chunk) {
    }
    pid = -1;
    close(outputPipe);
    if (errorPipe >= 0) close(errorPipe);
    finished.output = Target::current().isWindows() ? withLineFeeds(output) : output;
    finished.errors = Target::current().isWindows() ? withLineFeeds(errors) : errors;
    return finished;
}

std::vector<std::string> programCommand(const std::vector<std::string>& arguments) {
    const Target& target = Target::current();
    std::vector<std::string> commandLine;
    if (target.isWindows()) commandLine.push_back(target.wine);
    commandLine.push_back(target.program);
    commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
    return commandLine;
}

Finished runToEnd(const std::vector<std::string>& commandLine, int timeoutMilliseconds) {
    HubProcess process(commandLine);
    return process.finish(timeoutMilliseconds);
}
