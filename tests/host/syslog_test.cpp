// Events reach syslog: a child process mounts a socket of its own over /dev/log and reads
// the datagrams that syslog sends there.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "os/eventlog.h"

namespace {

// Checks what syslog really sends for each kind of event. The test forks; the child hides /dev
// behind a private mount, binds its own /dev/log there, files each case through os::native and
// reads the datagram back. It passes each result through a pipe to the parent, which splits the
// stream and compares the records with the cases by position. The child binds the socket before it
// files anything, so that syslog finds it.
constexpr const char* identity = "KelbrinSyslogTest";

struct Case {
    std::uint16_t type;
    const char* priority;  // facility LOG_DAEMON (3 << 3) plus the severity
    const char* text;
    bool detail;  // a line beside an event rather than the event
};
constexpr Case cases[] = {
    {1, "<27>", "an error", false},           // LOG_ERR
    {2, "<28>", "a warning", false},          // LOG_WARNING
    {4, "<30>", "some information", false},   // LOG_INFO
    {16, "<29>", "an audit failure", false},  // LOG_NOTICE
    {1, "<27>", "an error: its reason", true},
};

void send(int out, const std::string& text) {
    // The length goes first because a pipe keeps no message boundaries: "not filed" travels as
    // "9:not filed".
    const std::string record = std::to_string(text.size()) + ":" + text;
    if (write(out, record.data(), record.size()) < 0) _exit(3);
}

// Runs in the child: every outcome goes to the pipe as a length-prefixed text.
[[noreturn]] void fileEventsThroughAPrivateDevLog(int out) {
    // Making the mounts private, recursively, must come before mounting tmpfs; where / is a shared
    // mount, the new /dev would otherwise spread to the rest of the system.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev", "tmpfs", 0, "size=64k") != 0) {
        send(out, std::string("cannot mount a private /dev: ") + std::strerror(errno));
        _exit(1);
    }
    const int socket = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    // Five seconds without a datagram end the wait, so a lost event is reported instead of leaving
    // the child, and the parent reading its pipe, stuck.
    const timeval timeout{5, 0};
    if (socket < 0 || bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        send(out, std::string("cannot bind /dev/log: ") + std::strerror(errno));
        _exit(1);
    }
    const os::EventSource source = os::native::registerEventSource(identity);
    for (const Case& test : cases) {
        const char* strings[] = {test.text};
        const bool filed = test.detail ? os::native::reportDetail(source, test.type, test.text)
                                       : os::native::reportEvent(source, test.type, 1000, 1, strings);
        char datagram[1024];
        // Reading before the next event is filed ties each datagram to its case.
        const ssize_t length = recv(socket, datagram, sizeof datagram, 0);
        send(out, !filed ? "not filed" : length < 0 ? "nothing arrived" : std::string(datagram, length));
    }
    os::native::deregisterEventSource(source);
    // Leaves without running the exit handlers inherited from the test program.
    _exit(0);
}

std::vector<std::string> records(int in) {
    std::string all;
    char buffer[4096];
    for (ssize_t count; (count = read(in, buffer, sizeof buffer)) > 0;) all.append(buffer, count);
    std::vector<std::string> texts;
    for (std::size_t position = 0; position < all.size();) {
        // For "9:not filed" the colon is at 1 and the next record starts at 11. Colons within a
        // text do no harm, since the length skips them.
        const std::size_t colon = all.find(':', position);
        const std::size_t length = std::stoul(all.substr(position, colon - position));
        texts.push_back(all.substr(colon + 1, length));
        position = colon + 1 + length;
    }
    return texts;
}

TEST(Syslog, EventsArriveWithTheirPriorityAndTheSourceAsIdentity) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can mount a socket of its own over /dev/log";
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        fileEventsThroughAPrivateDevLog(channel[1]);
    }
    // While the parent holds this write end open, its read never sees the end of the stream.
    close(channel[1]);
    // Draining the pipe before waitpid keeps the child from blocking on a full one.
    const std::vector<std::string> arrived = records(channel[0]);
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // When the child's setup fails, its first record is the reason.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << (arrived.empty() ? "" : arrived[0]);
    ASSERT_EQ(arrived.size(), std::size(cases));
    for (std::size_t index = 0; index < arrived.size(); ++index) {
        // Only the start and end are compared, since syslog puts a timestamp between them.
        EXPECT_TRUE(arrived[index].starts_with(cases[index].priority)) << arrived[index];
        EXPECT_TRUE(arrived[index].ends_with(std::string(" ") + identity + ": " + cases[index].text)) << arrived[index];
    }
}

}  // namespace
