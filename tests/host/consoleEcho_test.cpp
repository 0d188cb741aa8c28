// Each event filed, and the detail line beside it, is echoed as one line on standard error when
// that is a terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/Logger.h"
#include "platformRecorder.h"

namespace {

// Runs in the child, with standard error on the terminal or the pipe.
[[noreturn]] void fileEvents(bool filed) {
    // Created before the logger, so that the registration already goes to the recorder and not to
    // the system's event log.
    PlatformRecorder recorder;
    recorder.refuseReports = !filed;
    createLogger("KelbrinEcho", false);
    getLogger()->logError("Listening failed");
    // A line break inside a text is echoed as a space, which keeps one event on one line: "two
    // lines".
    getLogger()->logInformation("two\nlines");
    reportError("Unable to bind", "Unable to bind: Cannot assign requested address");
    getLogger()->logTrace("a trace line");
    destroyLogger();
    // Leaves without the exit handlers and stream buffers that the fork copied from the test
    // program, which would otherwise run or be written twice.
    _exit(0);
}

std::string drain(int descriptor) {
    std::string text;
    pollfd ready{descriptor, POLLIN, 0};
    char buffer[1024];
    // The parent still holds the writing end, so no end of file arrives; 200 milliseconds without
    // data end the loop instead.
    while (poll(&ready, 1, 200) == 1 && (ready.revents & POLLIN)) {
        const ssize_t count = read(descriptor, buffer, sizeof buffer);
        if (count <= 0) break;
        text.append(buffer, count);
    }
    std::erase(text, '\r');  // the terminal's own line ends
    return text;
}

TEST(ConsoleEcho, EventsFiledShowOnATerminalOnly) {
    struct Case {
        bool terminal;
        bool filed;
        const char* shown;
    };
    // A refused event shows neither its text nor its detail, and a pipe shows nothing even when
    // events are filed. The trace line is absent from every case.
    const Case cases[] = {
        {true, true, "Listening failed\ntwo lines\nUnable to bind\nUnable to bind: Cannot assign requested address\n"},
        {true, false, ""},
        {false, true, ""},
    };
    for (const Case& test : cases) {
        int reader = -1;
        int writer = -1;
        if (test.terminal) {
            // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
            // program.
            reader = posix_openpt(O_RDWR | O_NOCTTY);
            ASSERT_GE(reader, 0);
            ASSERT_EQ(grantpt(reader), 0);
            // The other side of the terminal cannot be opened until it has been granted and
            // unlocked.
            ASSERT_EQ(unlockpt(reader), 0);
            writer = open(ptsname(reader), O_RDWR | O_NOCTTY);
        } else {
            int channel[2];
            ASSERT_EQ(pipe(channel), 0);
            reader = channel[0];
            writer = channel[1];
        }
        ASSERT_GE(writer, 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(writer, STDERR_FILENO);
            fileEvents(test.filed);
        }
        int status = 0;
        // Once the child has ended, its whole output is waiting to be read. It is short enough to
        // fit the terminal's or pipe's buffer, so the child does not block.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(drain(reader), test.shown) << "terminal " << test.terminal << ", filed " << test.filed;
        close(writer);
        close(reader);
    }
}

}  // namespace
