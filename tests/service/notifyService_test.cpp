// The test host as systemd runs it: NOTIFY_SOCKET names a datagram socket of the test's own and
// SIGTERM is the stop control. Without NOTIFY_SOCKET it runs in the console.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/process.h"

// Each test spawns the host program as a child process, steers it by environment, command-line
// words and signals, and compares its standard output and exit status with fixed expectations.
// Host owns the child and the pipe it writes to, while NotifySocket owns the socket that receives
// notifications. The marker file is the shared state: its text tells how far the child's run has
// come, and deleting it lets the child end. A notification socket must be bound before the host is
// spawned, and finish() comes last because it reaps the child. The marker path is fixed, so two of
// these tests cannot run side by side from one directory.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string hostPath = (fs::path(os::programPath()).parent_path() / "KelbrinTest").string();
// Built from hostPath, so it must stay declared after it.
const std::string markerPath = hostPath + ".marker";

// A missing file reads as an empty string, so callers can poll before the host has written
// anything.
std::string readMarker() {
    std::ifstream file(markerPath, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool waitForMarker(const std::string& text) {
    // 200 polls of 50 ms give the host about ten seconds; a half-written marker merely fails the
    // comparison and is read again.
    for (int poll = 0; poll < 200; ++poll) {
        if (readMarker() == text) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The defaults describe a child that did not end in time; -1 cannot be mistaken for a real exit
// status, which lies between 0 and 255.
struct Finished {
    bool exited = false;
    int status = -1;
    std::string output;
};

// The host as a child process whose standard output the test reads.
class Host {
public:
    Host(const std::vector<std::string>& words, const std::string& notifySocket) {
        std::vector<std::string> environment;
        for (char** variable = environ; *variable; ++variable) {
            // The 14 characters include the equals sign, so only this exact variable is dropped.
            // An inherited value would otherwise reach hosts that are meant to run without a
            // socket.
            if (std::strncmp(*variable, "NOTIFY_SOCKET=", 14) != 0) environment.push_back(*variable);
        }
        if (!notifySocket.empty()) environment.push_back("NOTIFY_SOCKET=" + notifySocket);
        std::vector<std::string> arguments = {hostPath};
        arguments.insert(arguments.end(), words.begin(), words.end());

        int pipeEnds[2];
        // Both ends close on exec, and the child keeps only the duplicate made on its standard
        // output, which does not inherit the flag. If the pipe fails, pid stays -1 and started()
        // reports it.
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        const auto argv = pointers(arguments);
        const auto envp = pointers(environment);
        if (posix_spawn(&pid, hostPath.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its write end, or finish() would never see the end of the output
        // and would wait out its deadline.
        close(pipeEnds[1]);
        output = pipeEnds[0];
    }
    ~Host() {
        // A child already collected by finish() has pid -1 and is skipped; any other is killed and
        // reaped, so a failed assertion leaves no process behind.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (output >= 0) close(output);
    }

    bool started() const { return pid > 0; }
    bool running() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
    void signal(int number) const { kill(pid, number); }

    // Reads the output to its end and the exit status, for at most ten seconds.
    Finished finish() {
        Finished finished;
        // One deadline covers both loops, so slow output leaves less time to wait for the exit.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        char buffer[512];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd readable{output, POLLIN, 0};
            // Waiting in slices of 100 ms lets the loop check the deadline even when the host
            // stays silent.
            if (poll(&readable, 1, 100) <= 0) continue;
            const ssize_t count = read(output, buffer, sizeof buffer);
            if (count <= 0) break;
            finished.output.append(buffer, static_cast<std::size_t>(count));
        }
        int status = 0;
        // Closed output does not yet mean an ended process, so the exit is polled for separately.
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // Once reaped, the process id may be reused, so the destructor must not signal it.
                pid = -1;
                finished.exited = WIFEXITED(status);
                finished.status = WEXITSTATUS(status);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        return finished;
    }

private:
    // The pointers refer to the strings' own storage, so the vector must outlive the spawn
    // unchanged. The closing null marks the end of the list.
    static std::vector<char*> pointers(std::vector<std::string>& texts) {
        std::vector<char*> result;
        for (auto& text : texts) result.push_back(text.data());
        result.push_back(nullptr);
        return result;
    }

    pid_t pid = -1;
    int output = -1;
};

// A datagram socket standing in for systemd's notification socket.
class NotifySocket {
public:
    explicit NotifySocket(std::string socketName) : name(std::move(socketName)) {
        descriptor = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        // A leading '@' stands for the zero byte that opens a Linux abstract socket name.
        if (name[0] == '@') address.sun_path[0] = '\0';
        // The length stops right after the name because every byte counts in an abstract address:
        // trailing zeros would make it a different name.
        bound = bind(descriptor, reinterpret_cast<const sockaddr*>(&address),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())) == 0;
    }
    ~NotifySocket() {
        close(descriptor);
        // An abstract name vanishes with its socket, but a path stays on disk and would make a
        // later bind to it fail.
        if (name[0] != '@') unlink(name.c_str());
    }

    bool ready() const { return bound; }
    const std::string& socketName() const { return name; }

    // The next notification, or "" when none comes within the time-out.
    std::string receive(int timeoutMilliseconds) const {
        pollfd readable{descriptor, POLLIN, 0};
        // A time-out of 0 only looks at what is already queued.
        if (poll(&readable, 1, timeoutMilliseconds) <= 0) return "";
        char buffer[256];
        // One call takes one whole datagram, so two notifications never merge into one string.
        const ssize_t count = recv(descriptor, buffer, sizeof buffer, 0);
        return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : "";
    }

private:
    std::string name;
    int descriptor = -1;
    bool bound = false;
};

class NotifyServiceTest : public ::testing::Test {
protected:
    // A marker left by an aborted run would otherwise pass for the new host's own.
    void SetUp() override { fs::remove(markerPath); }
    void TearDown() override { fs::remove(markerPath); }
};

TEST_F(NotifyServiceTest, ReadyThenSigtermStopsWithStoppingAndExitZero) {
    const std::string suffix = std::to_string(getpid());
    // Covers both an abstract name and a file system path; the process id keeps names of
    // simultaneous runs apart.
    const std::string names[] = {"@kelbrin-notify-test-" + suffix,
                                 (fs::temp_directory_path() / ("kelbrin-notify-test-" + suffix)).string()};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        NotifySocket notifications(name);
        ASSERT_TRUE(notifications.ready());
        Host host({"/Run"}, name);
        ASSERT_TRUE(host.started());

        EXPECT_EQ(notifications.receive(10'000), "READY=1");
        ASSERT_TRUE(waitForMarker("running\n"));
        host.signal(SIGTERM);
        EXPECT_EQ(notifications.receive(10'000), "STOPPING=1");
        // The run function has seen the stop event and holds until the marker goes.
        ASSERT_TRUE(waitForMarker("stopped\n"));
        EXPECT_TRUE(host.running());
        fs::remove(markerPath);

        const Finished finished = host.finish();
        EXPECT_TRUE(finished.exited);
        EXPECT_EQ(finished.status, 0);
        EXPECT_EQ(finished.output, "");
        // The host has exited by now, so anything further it sent would already be queued.
        EXPECT_EQ(notifications.receive(0), "");
    }
}

TEST_F(NotifyServiceTest, WithoutNotifySocketRunsInTheConsole) {
    // The odd capitals check that the word is matched regardless of case.
    const std::vector<std::string> commandLines[] = {{}, {"/Run"}, {"/rUN"}};
    for (const auto& words : commandLines) {
        SCOPED_TRACE(words.empty() ? "(none)" : words[0]);
        Host host(words, "");
        ASSERT_TRUE(host.started());
        ASSERT_TRUE(waitForMarker("running\n"));
        // Gives a host that would quit soon after writing its marker the time to do so.
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(host.running());
        fs::remove(markerPath);
        const Finished finished = host.finish();
        EXPECT_TRUE(finished.exited);
        EXPECT_EQ(finished.status, 0);
        EXPECT_EQ(finished.output, "");
    }
}

TEST_F(NotifyServiceTest, CommandLinesWithoutSystemdGiveTheirTextsAndExitStatus) {
    if (fs::exists("/run/systemd/system")) GTEST_SKIP() << "systemd runs here: install would be real";
    const std::string usage = "\n\nUsage:\n\nTo Install this as a service use " + hostPath +
                              " /install\nTo Uninstall use " + hostPath +
                              " /uninstall\n\nUse no command line arguments to run " + hostPath +
                              " as a console application\n";
    struct Case {
        std::vector<std::string> words;
        std::string output;
        int status;
    };
    // The last two rows expect the usage text for a wrong prefix and for two words that are each
    // accepted alone.
    const Case cases[] = {
        {{"/Install"}, "\nUnable to access the Service Control Manager: systemd is not running\n", 255},
        {{"/INSTALL"}, "\nUnable to access the Service Control Manager: systemd is not running\n", 255},
        {{"/Uninstall"}, "\n\nFailed to uninstall service KelbrinTest: systemd is not running\n", 255},
        {{"-Install"}, usage, 255},
        {{"/Install", "/Run"}, usage, 255},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.words[0] + " with " + std::to_string(example.words.size()) + " word(s)");
        Host host(example.words, "");
        ASSERT_TRUE(host.started());
        const Finished finished = host.finish();
        EXPECT_TRUE(finished.exited);
        EXPECT_EQ(finished.status, example.status);
        EXPECT_EQ(finished.output, example.output);
        // No marker means the host never entered its run function.
        EXPECT_FALSE(fs::exists(markerPath));
    }
}

}  // namespace
