// The test host against the real service control manager (Wine's under test). Each test installs a
// copy of the host under a name of its own, since the tests of one build share one Wine prefix.

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <sstream>
#include <string>

#include "os/process.h"

namespace {

// The folder of the test program, without a closing backslash. KelbrinTest.exe and scQuery.exe are
// expected in it, and the copies of the host go there too.
const std::string directory = os::programPath().substr(0, os::programPath().find_last_of('\\'));
// Has to match the description that the test host passes to createServiceObject.
const char* const hostDescription = "Test service of the Kelbrin service wrapper";

// Lets the expected texts use plain newlines although the child's output may end its lines with a
// carriage return and a newline.
std::string withoutCarriageReturns(std::string text) {
    std::string result;
    for (char c : text) {
        if (c != '\r') result += c;
    }
    return result;
}

// exited stays false when the program did not start or outlived the time limit. exitCode is then
// still 0, so exited has to be checked first.
struct Finished {
    bool exited = false;
    DWORD exitCode = 0;
    std::string output;
};

// A program of this build as a child process whose standard output the test reads.
class Child {
public:
    // The command line is taken by value because CreateProcessA needs a buffer that it may write
    // to. If the pipe or the process cannot be made, process stays null and started() tells so.
    explicit Child(std::string commandLine) {
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        HANDLE writeEnd = nullptr;
        if (!CreatePipe(&output, &writeEnd, &inherited, 0)) return;
        // The security attributes made both ends inheritable; the read end belongs to the test
        // alone, so the child must not get it.
        SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = writeEnd;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        PROCESS_INFORMATION created{};
        if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                           &created)) {
            process = created.hProcess;
            CloseHandle(created.hThread);
        }
        // The child has its own copy of the write end. Closing ours, also when the start failed,
        // lets the pipe break once the child's side is gone.
        CloseHandle(writeEnd);
    }
    // Ends a child that still runs, so a failed ASSERT or a time-out leaves no process behind.
    // After a completed finish() the process is null and only the pipe is closed.
    ~Child() {
        if (process) {
            TerminateProcess(process, 1);
            CloseHandle(process);
        }
        if (output) CloseHandle(output);
    }

    bool started() const { return process != nullptr; }
    // A wait of zero milliseconds only asks for the state. A child that did not start counts as
    // not running.
    bool running() const { return process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

    // Reads the output and the exit code, for at most sixty seconds.
    Finished finish() {
        Finished finished;
        // 1200 polls of 50 ms make the sixty seconds.
        for (int poll = 0; poll < 1200 && process; ++poll) {
            const bool ended = WaitForSingleObject(process, 50) == WAIT_OBJECT_0;
            // The pipe is emptied in each round, since a child that fills it would block in its
            // write and not come to its end.
            drain(finished.output);
            if (!ended) continue;
            drain(finished.output);
            finished.exited = GetExitCodeProcess(process, &finished.exitCode) != FALSE;
            CloseHandle(process);
            // Ends the loop and tells the destructor that there is nothing left to terminate.
            process = nullptr;
        }
        finished.output = withoutCarriageReturns(finished.output);
        return finished;
    }

private:
    void drain(std::string& text) {
        DWORD available = 0;
        // ReadFile would block on an empty pipe while the child lives, so it is called only when
        // bytes are waiting. A broken pipe makes the peek fail, which ends the loop as well.
        while (PeekNamedPipe(output, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            char buffer[512];
            DWORD count = 0;
            if (!ReadFile(output, buffer, sizeof buffer, &count, nullptr) || count == 0) return;
            text.append(buffer, count);
        }
    }

    HANDLE process = nullptr;
    HANDLE output = nullptr;
};

Finished run(const std::string& commandLine) { return Child(commandLine).finish(); }

// What scQuery prints, name by name.
std::map<std::string, std::string> query(const std::string& serviceName) {
    std::map<std::string, std::string> values;
    std::istringstream lines(run(directory + "\\scQuery.exe " + serviceName).output);
    for (std::string line; std::getline(lines, line);) {
        // The split is at the first equals sign, so a value may contain more of them. Lines
        // without one are skipped.
        const auto equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// Starts scQuery anew for each poll, so the limit is 100 pauses of 200 ms, twenty seconds, plus
// the time of those runs. A name that was not printed reads as empty and does not match.
bool waitFor(const std::string& serviceName, const std::string& name, const std::string& value) {
    for (int poll = 0; poll < 100; ++poll) {
        if (query(serviceName)[name] == value) return true;
        Sleep(200);
    }
    return false;
}

std::string readFile(const std::string& path) {
    std::string text;
    // Sharing read, write and delete lets the host rewrite the marker, and the test delete it,
    // while it is open here. A missing file reads as empty.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return text;
    char buffer[256];
    DWORD count = 0;
    while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0) text.append(buffer, count);
    CloseHandle(file);
    return text;
}

// Each test has its own service name, program copy and marker. The marker's path must follow the
// rule of the test host, which appends ".marker" to its program path.
class WindowsServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        serviceName = std::string("KelbrinTest") + testing::UnitTest::GetInstance()->current_test_info()->name();
        host = directory + "\\" + serviceName + ".exe";
        marker = host + ".marker";
        // Comes before the copy: a service left by an aborted run could still be running the old
        // program file and keep it from being overwritten.
        removeLeftover();
        // An old marker could make waitForMarker succeed before the host has run.
        DeleteFileA(marker.c_str());
        ASSERT_TRUE(CopyFileA((directory + "\\KelbrinTest.exe").c_str(), host.c_str(), FALSE));
    }
    void TearDown() override {
        removeLeftover();
        DeleteFileA(marker.c_str());
    }

    // Waits through 200 pauses of 50 ms, ten seconds. The text must match in full, so a marker
    // caught half written is simply read again.
    bool waitForMarker(const std::string& text) const {
        for (int poll = 0; poll < 200; ++poll) {
            if (readFile(marker) == text) return true;
            Sleep(50);
        }
        return false;
    }

    // The ASSERT macros need a void function, and a failure here ends this helper but not the
    // calling test.
    void install() {
        const Finished finished = run(host + " /Install");
        ASSERT_TRUE(finished.exited);
        ASSERT_EQ(finished.exitCode, 0u);
        ASSERT_EQ(finished.output, "\nService " + serviceName + " installed\n");
        // State 4 is running. The marker is awaited as well, because it shows that the run
        // function itself has been reached.
        ASSERT_TRUE(waitFor(serviceName, "state", "4"));
        ASSERT_TRUE(waitForMarker("running\n"));
    }

    // Opens the service with the stop right alone. True means that the control was delivered, not
    // that the service has stopped.
    bool sendStop() const {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = manager ? OpenServiceA(manager, serviceName.c_str(), SERVICE_STOP) : nullptr;
        SERVICE_STATUS status;
        const bool sent = service && ControlService(service, SERVICE_CONTROL_STOP, &status);
        if (service) CloseServiceHandle(service);
        if (manager) CloseServiceHandle(manager);
        return sent;
    }

    // The host holds in stop-pending until its marker goes; then it reports stopped and ends.
    void stopAndRelease() {
        ASSERT_TRUE(sendStop());
        ASSERT_TRUE(waitForMarker("stopped\n"));
        // Deleted before "stopped" appears, the marker could be written again by the host, which
        // would then hold for up to thirty seconds (600 polls of 50 ms).
        DeleteFileA(marker.c_str());
        ASSERT_TRUE(waitFor(serviceName, "state", "1"));
    }

    // Through the manager itself, so that a faulty host cannot keep its service behind.
    void removeLeftover() const {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = manager ? OpenServiceA(manager, serviceName.c_str(), SERVICE_ALL_ACCESS) : nullptr;
        if (service) {
            SERVICE_STATUS status{};
            // The result is ignored, since the service may already be stopped. The loop below goes
            // by the queried state.
            ControlService(service, SERVICE_CONTROL_STOP, &status);
            for (int poll = 0; poll < 100 && QueryServiceStatus(service, &status) &&
                               status.dwCurrentState != SERVICE_STOPPED;
                 ++poll) {
                // Repeated in each round, because the host may write "stopped" after an earlier
                // deletion and would then hold.
                DeleteFileA(marker.c_str());
                Sleep(100);
            }
            // Windows only marks the service here. It goes once it has stopped and its last handle
            // is closed.
            DeleteService(service);
            CloseServiceHandle(service);
        }
        if (manager) CloseServiceHandle(manager);
    }

    std::string serviceName;
    std::string host;
    std::string marker;
};

TEST_F(WindowsServiceTest, InstallCreatesAndStartsAnAutomaticOwnProcessService) {
    install();
    auto values = query(serviceName);
    EXPECT_EQ(values["installed"], "1");
    // The numbers are those of the Windows headers: 0x10 is a process of its own, start type 2
    // automatic, error control 1 normal. Below, state 4 is running and 1 means that only the stop
    // control is accepted.
    EXPECT_EQ(values["serviceType"], "0x10");
    EXPECT_EQ(values["startType"], "2");
    EXPECT_EQ(values["errorControl"], "1");
    EXPECT_EQ(values["binaryPath"], host + " /Run");
    EXPECT_EQ(values["displayName"], serviceName);
    EXPECT_EQ(values["account"], "LocalSystem");
    EXPECT_EQ(values["description"], hostDescription);
    EXPECT_EQ(values["state"], "4");
    EXPECT_EQ(values["controlsAccepted"], "1");
    EXPECT_EQ(values["win32ExitCode"], "0");
}

// Unquoted, a path with blanks would let the manager start whatever program its first words name.
TEST_F(WindowsServiceTest, ProgramPathWithBlanksIsQuotedInTheCommandLine) {
    const std::string blankDirectory = directory + "\\with blank";
    // The result is ignored, since the folder may remain from an earlier run.
    CreateDirectoryA(blankDirectory.c_str(), nullptr);
    // Host and marker move together, as the host writes its marker beside itself. The file name
    // stays the same, and with it the service name.
    host = blankDirectory + "\\" + serviceName + ".exe";
    marker = host + ".marker";
    ASSERT_TRUE(CopyFileA((directory + "\\KelbrinTest.exe").c_str(), host.c_str(), FALSE));
    install();
    EXPECT_EQ(query(serviceName)["binaryPath"], "\"" + host + "\" /Run");
}

TEST_F(WindowsServiceTest, StopControlReportsStopPendingUntilTheRunFunctionReturns) {
    install();
    ASSERT_TRUE(sendStop());
    // The run function has seen the stop event and holds: the state stays stop-pending.
    ASSERT_TRUE(waitForMarker("stopped\n"));
    EXPECT_EQ(query(serviceName)["state"], "3");
    // Six of the host's polls go by, yet the state must not move on while the marker exists.
    Sleep(300);
    EXPECT_EQ(query(serviceName)["state"], "3");
    DeleteFileA(marker.c_str());
    EXPECT_TRUE(waitFor(serviceName, "state", "1"));
    EXPECT_EQ(query(serviceName)["win32ExitCode"], "0");
}

TEST_F(WindowsServiceTest, InstallOverAStoppedInstallationReplacesIt) {
    install();
    // The old host has to be gone first, so that the name is free when /install removes the
    // service and creates it again.
    stopAndRelease();
    const Finished finished = run(host + " /install");
    EXPECT_TRUE(finished.exited);
    EXPECT_EQ(finished.exitCode, 0u);
    EXPECT_EQ(finished.output, "\n\nService " + serviceName + " uninstalled\n\nService " + serviceName + " installed\n");
    EXPECT_TRUE(waitFor(serviceName, "state", "4"));
    EXPECT_TRUE(waitForMarker("running\n"));
}

TEST_F(WindowsServiceTest, UninstallRemovesTheServiceAndASecondUninstallFails) {
    install();
    Finished finished = run(host + " /Uninstall");
    EXPECT_TRUE(finished.exited);
    EXPECT_EQ(finished.exitCode, 0u);
    EXPECT_EQ(finished.output, "\n\nService " + serviceName + " uninstalled\n");
    // Uninstall sent the stop control; the service goes once it has stopped.
    EXPECT_TRUE(waitForMarker("stopped\n"));
    // Until the marker goes, the host holds in stop-pending and its service stays listed, although
    // /Uninstall has already reported success.
    DeleteFileA(marker.c_str());
    EXPECT_TRUE(waitFor(serviceName, "installed", "0"));

    finished = run(host + " /UNINSTALL");
    EXPECT_TRUE(finished.exited);
    EXPECT_EQ(finished.exitCode, 1u);
    EXPECT_EQ(finished.output, "\n\nFailed to uninstall service " + serviceName + ": not installed\n");
}

TEST_F(WindowsServiceTest, RunOutsideTheManagerRunsInTheConsole) {
    for (const char* arguments : {"", " /Run", " /rUn"}) {
        SCOPED_TRACE(arguments);
        // Held as an object, unlike in run(), because the test has to act while the host is still
        // running.
        Child child(host + arguments);
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(waitForMarker("running\n"));
        Sleep(200);
        EXPECT_TRUE(child.running());
        // The host sees within a poll that its marker is gone and returns 0. The next round then
        // starts without an old marker.
        DeleteFileA(marker.c_str());
        const Finished finished = child.finish();
        EXPECT_TRUE(finished.exited);
        EXPECT_EQ(finished.exitCode, 0u);
        EXPECT_EQ(finished.output, "");
    }
    EXPECT_EQ(query(serviceName)["installed"], "0");
}

TEST_F(WindowsServiceTest, OtherCommandLinesPrintTheUsageAndYieldMinusOne) {
    const std::string usage = "\n\nUsage:\n\nTo Install this as a service use " + host +
                              " /install\nTo Uninstall use " + host +
                              " /uninstall\n\nUse no command line arguments to run " + host +
                              " as a console application\n";
    // A wrong prefix, one word too many and a missing slash: each must be refused as a whole, even
    // where it contains a valid word.
    for (const char* arguments : {" -Install", " /Install /Run", " Run"}) {
        SCOPED_TRACE(arguments);
        const Finished finished = run(host + arguments);
        EXPECT_TRUE(finished.exited);
        // The -1 of dispatch, read as an unsigned exit code.
        EXPECT_EQ(finished.exitCode, 0xFFFFFFFFu);
        EXPECT_EQ(finished.output, usage);
    }
    EXPECT_EQ(query(serviceName)["installed"], "0");
}

}  // namespace
