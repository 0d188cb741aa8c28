#pragma once
// The program under test, started as a user would: the Linux program, or kelbrin.exe under Wine.

#include <sys/types.h>

#include <string>
#include <vector>

class Namespace;

// Which program the suite drives, from KELBRIN_PROGRAM and (for Windows) KELBRIN_WINE.
struct Target {
    std::string program;
    std::string wine;  // empty for the Linux program

    static const Target& current();
    bool isWindows() const { return !wine.empty(); }
    // Runs a Windows tool of the build under Wine; only for the Windows target.
    std::vector<std::string> windowsCommand(const std::vector<std::string>& arguments) const;
};

struct Finished {
    int exitCode = -1;  // -1 when it had to be killed or a signal ended it
    int signal = 0;     // the signal that ended it
    std::string output;  // standard output
    std::string errors;  // standard error, when the process was started to collect it
};

// The command line that starts the program under test with these arguments.
std::vector<std::string> programCommand(const std::vector<std::string>& arguments);

// Where a started process's standard error goes: where the test's goes, into a pipe, or to a
// terminal (a pseudo-terminal whose output is collected), where the program echoes its events.
enum class ErrorsTo { test, collected, terminal };

// A started process whose standard output is collected; killed when it is still running at the end.
class HubProcess {
public:
    // Starts the command line inside a namespace when given, with extra environment entries NAME=VALUE.
    // Descriptors handed down arrive from 3 on, with LISTEN_PID set, as systemd passes its store.
    explicit HubProcess(const std::vector<std::string>& commandLine, const Namespace* inside = nullptr,
                        const std::vector<std::string>& environment = {}, ErrorsTo errorsTo = ErrorsTo::test,
                        const std::vector<int>& handedDown = {});
    ~HubProcess();
    HubProcess(const HubProcess&) = delete;
    HubProcess& operator=(const HubProcess&) = delete;

    void signal(int number) const;
    // What the process has written so far, waiting at most timeoutMilliseconds for more.
    const std::string& outputSoFar(int timeoutMilliseconds);
    const std::string& errorsSoFar(int timeoutMilliseconds);
    pid_t processId() const { return pid; }
    // Waits at most timeoutMilliseconds for the exit; kills the process when it is still running.
    Finished finish(int timeoutMilliseconds);

private:
    bool readOutput(int timeoutMilliseconds);

    pid_t pid = -1;
    int outputPipe = -1;
    int errorPipe = -1;
    std::string output;
    std::string errors;
};

// Runs any command line (the program, or a Windows tool under Wine) to its end, within the time-out.
Finished runToEnd(const std::vector<std::string>& commandLine, int timeoutMilliseconds);
