/*
 * Runs the process's one Service object through its command words, its console run and its life
 * under a service manager, with a manager held in memory in place of the system's. A test creates
 * the object, calls dispatch, and compares the printed text, the result and the calls the manager
 * logged. Under the manager, the service main function runs on a second thread; its report of
 * running lets the dispatching thread send the stop control, which ends the run function. What the
 * run function saw goes into one global record. That record and the service object outlive a
 * single case, so tests that loop over cases reset both themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/Service.h"
#include "os/process.h"

namespace {

const char* const serviceName = "KelbrinUnit";
const char* const serviceDescription = "Provides communications between xPL applications";

// What the run function saw, for the test to check afterwards.
struct RunRecord {
    // Counts the runs since the record was last cleared; 0 shows that the run function was
    // skipped.
    int calls = 0;
    void* argument = nullptr;
    bool runEventSet = false;
    bool sawStop = false;
    // Borrowed from the service, and null until a run function has been called. reportStatus
    // relies on that null to tell the first report from the later ones.
    os::Event* stopEvent = nullptr;
    std::thread::id thread;
};
// Its address is also the argument handed to the service, so a test can check that the same
// pointer reaches the run function.
RunRecord record;

// Both run functions begin with this. It leaves sawStop to them, as one looks at the stop event
// and the other waits for it.
void noteRun(os::Event* runEvent, os::Event* stopEvent, void* argument) {
    ++record.calls;
    record.argument = argument;
    // A wait of 0 only looks: the run event has to be set before the run function is called.
    record.runEventSet = runEvent->wait(0);
    record.stopEvent = stopEvent;
    record.thread = std::this_thread::get_id();
}

// The console's run function: nothing will ever stop it, so it returns by itself.
int returnAtOnce(os::Event* runEvent, os::Event* stopEvent, void* argument) {
    noteRun(runEvent, stopEvent, argument);
    record.sawStop = stopEvent->wait(0);
    // The tests expect 0 from dispatch and run all the same, so a 7 there would show that the run
    // function's own result had leaked through.
    return 7;
}

int runUntilStopped(os::Event* runEvent, os::Event* stopEvent, void* argument) {
    noteRun(runEvent, stopEvent, argument);
    // The limit keeps a stop that does not come from hanging the test; sawStop then stays false.
    record.sawStop = stopEvent->wait(10'000);
    return 7;
}

// A service manager held in memory. It logs every call and plays the dispatcher as the real one
// does: the service main function on a thread of its own, the controls on the dispatching thread,
// and those only once the service has reported that it runs and takes the stop control.
class MemoryManager final : public os::ServiceManager {
public:
    // The switches from here to reports are set by a test before dispatch, and each makes one kind
    // of call fail.
    bool accessible = true;
    bool creates = true;
    // When false, the service stays installed, so a createService that follows fails with
    // "exists".
    bool deletes = true;
    // When false, runDispatcher refuses at once, as it does for a program started by hand, and the
    // service falls back to the console run.
    bool startedByManager = false;
    bool registers = true;
    bool reports = true;
    // What programToInstall gives back. A test empties it to stand for a path that cannot be read.
    std::string program = os::programPath();
    std::set<std::string> installed;
    std::vector<std::string> calls;
    std::vector<os::ServiceStatus> statuses;
    // Whether the stop event was set when the report at the same index in statuses was made.
    std::vector<bool> stopSetAtReport;
    std::vector<std::uintptr_t> statusHandles;

    // Each refusal gives its own reason, so that a test sees which one reached the user.
    std::string failure;

    // A handle of 0 means failure, here as in the other calls that give one back.
    os::ManagerHandle openManager() override {
        log("openManager");
        if (!accessible) failure = "no access";
        return {accessible ? 1u : 0u};
    }
    void closeManager(os::ManagerHandle) override { log("closeManager"); }

    // A success leaves failure as it was, so the text always belongs to the latest refusal.
    os::ServiceHandle openService(os::ManagerHandle, const std::string& name) override {
        log("openService " + name);
        if (!installed.contains(name)) failure = "absent";
        return installed.contains(name) ? handleFor(name) : os::ServiceHandle{};
    }
    os::ServiceHandle createService(os::ManagerHandle, const std::string& name, const std::string& displayName,
                                    const std::string& programPath, const std::string& argument,
                                    const std::string& dependency) override {
        // The dependency is added only when there is one, so a test that expects the plain line
        // also proves that none was named.
        log("createService " + name + " | " + displayName + " | " + programPath + " | " + argument +
            (dependency.empty() ? "" : " | after " + dependency));
        // A manager told not to create gives that reason even if the name is taken; otherwise a
        // name already there gives "exists".
        if (!creates || installed.contains(name)) {
            failure = creates ? "exists" : "creation refused";
            return {};
        }
        installed.insert(name);
        return handleFor(name);
    }
    void closeService(os::ServiceHandle service) override { log("closeService " + nameOf(service)); }
    void stopService(os::ServiceHandle service) override { log("stopService " + nameOf(service)); }
    void startService(os::ServiceHandle service) override { log("startService " + nameOf(service)); }
    bool deleteService(os::ServiceHandle service) override {
        log("deleteService " + nameOf(service));
        if (deletes) installed.erase(nameOf(service));
        if (!deletes) failure = "deletion refused";
        return deletes;
    }
    void setDescription(os::ServiceHandle service, const std::string& description) override {
        log("setDescription " + nameOf(service) + " | " + description);
    }
    std::string programToInstall() override { return program; }
    std::string failureReason() override { return failure; }

    // Plays both sides of a start by the manager. It waits until the service either runs or has
    // returned from its main function, sends controls only in the first case, and returns once the
    // service thread is done.
    bool runDispatcher(os::DispatchEntry& entry) override {
        log("runDispatcher " + entry.serviceName);
        if (!startedByManager) return false;
        // Without this event, a service that gives up before it runs would leave the wait below to
        // its time limit.
        os::Event ended(false);
        std::thread serviceThread([&] {
            // One argument, the service's name, with a null pointer after it, as main functions
            // get theirs.
            char* arguments[] = {entry.serviceName.data(), nullptr};
            entry.serviceMain(1, arguments);
            ended.set();
        });
        const os::Waitable waitables[] = {ended.waitable(), running.waitable()};
        // Index 1 is the running event. Index 0 means that the service main function ended first,
        // as when its registration failed, and then no control may be sent.
        if (os::waitForAny(waitables, 10'000) == 1) {
            handler(4);  // interrogate: the service declared no interest in it
            handler(os::serviceControlStop);
        }
        // The thread's function refers to ended and entry, so it has to finish before this
        // function returns.
        serviceThread.join();
        return true;
    }
    os::StatusHandle registerControlHandler(const std::string& name, os::ControlHandlerFunction function) override {
        log("registerControlHandler " + name);
        // Kept before the service can report that it runs, so the handler is in place when
        // runDispatcher wakes up to call it.
        handler = function;
        return {registers ? 1u : 0u};
    }
    // Called from both threads: the service thread reports running and stopped, the dispatching
    // thread reports that a stop is pending. The lock keeps the three lists in step, so that one
    // index means the same report in each.
    bool reportStatus(os::StatusHandle statusHandle, const os::ServiceStatus& status) override {
        {
            const std::lock_guard lock(mutex);
            statusHandles.push_back(statusHandle.native);
            statuses.push_back(status);
            // The first report comes before the run function has noted its event, so the pointer
            // is still null and false is stored.
            stopSetAtReport.push_back(record.stopEvent && record.stopEvent->wait(0));
        }
        // Bit 1 says that the service takes the stop control. The stop-pending and stopped reports
        // carry it too, so the state has to be checked as well.
        const bool takesStop = status.currentState == os::serviceRunning && (status.controlsAccepted & 1);
        // A refused report does not count as running, so no control follows it.
        if (reports && takesStop) running.set();
        return reports;
    }

private:
    void log(const std::string& call) {
        const std::lock_guard lock(mutex);
        calls.push_back(call);
    }
    // A handle is the place of the name in the list, counted from 1 so that 0 stays free for
    // failure. The first service opened gets 1, and nameOf finds it at index 0. Names are not
    // taken out, so a handle stays good after its service is deleted, and closeService can still
    // log it.
    os::ServiceHandle handleFor(const std::string& name) {
        names.push_back(name);
        return {names.size()};
    }
    // For a handle of 0 the subtraction wraps to a huge index and at throws, so using a failed
    // handle makes the test fail instead of logging a wrong name.
    std::string nameOf(os::ServiceHandle service) const { return names.at(service.native - 1); }

    std::mutex mutex;
    std::vector<std::string> names;
    os::ControlHandlerFunction handler = nullptr;
    // Set by reportStatus on the service thread and waited for in runDispatcher.
    os::Event running{false};
};

// Clears what outlives a test: the record before it and the service object after it. TearDown also
// runs when an ASSERT has left the test early, so the next test finds the slot empty.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { record = {}; }
    void TearDown() override { destroyServiceObject(); }

    Service* create(RunFunction function = returnAtOnce) { return create(manager, function); }
    // Takes a manager of the test's own, for loops that need a fresh one in each case. Gives null
    // when a service object exists already or the function is null.
    static Service* create(MemoryManager& memory, RunFunction function = returnAtOnce) {
        return createServiceObject(serviceName, serviceDescription, function, &record, memory);
    }

    // Runs dispatch with the program path and the given words; yields what it printed.
    std::string dispatch(std::vector<const char*> words, int& result) {
        // dispatch gets its words as main does, with the program first, so the count passed on is
        // one more than the words a test gives.
        words.insert(words.begin(), "C:\\xPL\\kelbrin.exe");
        testing::internal::CaptureStdout();
        result = getServiceObject()->dispatch(static_cast<int>(words.size()), words.data());
        return testing::internal::GetCapturedStdout();
    }

    // The exact text with its line breaks, as the tests compare the whole output. The program's
    // name appears three times, the way it was typed.
    static std::string usage(const std::string& program) {
        return "\n\nUsage:\n\nTo Install this as a service use " + program + " /install\nTo Uninstall use " +
               program + " /uninstall\n\nUse no command line arguments to run " + program +
               " as a console application\n";
    }

    MemoryManager manager;
};

const std::string installedLine = std::string("\nService ") + serviceName + " installed\n";
const std::string uninstalledLine = std::string("\n\nService ") + serviceName + " uninstalled\n";
// Begins with two line breaks where the line for a failed installation has one.
std::string uninstallFailedLine(const std::string& reason) {
    return std::string("\n\nFailed to uninstall service ") + serviceName + ": " + reason + "\n";
}
std::string installFailedLine(const std::string& reason) {
    return std::string("\nFailed to install service ") + serviceName + ": " + reason + "\n";
}

// What a command line is expected to lead to, not a setting of the service.
enum class Mode { console, install, uninstall, usage };

struct CommandCase {
    // Without the program's name, which the dispatch helper puts in front.
    std::vector<const char*> words;
    Mode mode;
};

TEST_F(ServiceTest, CommandWordsAnyLetterCaseAndEverythingElseIsUsage) {
    // A command is one whole word with its slash. A missing slash, a letter too many or too few, a
    // trailing blank, an empty word or a second word each give the usage text, even if the first
    // word is a command.
    const CommandCase cases[] = {
        {{}, Mode::console},
        {{"/Install"}, Mode::install},
        {{"/install"}, Mode::install},
        {{"/INSTALL"}, Mode::install},
        {{"/iNsTaLl"}, Mode::install},
        {{"/Uninstall"}, Mode::uninstall},
        {{"/uninstall"}, Mode::uninstall},
        {{"/UNINSTALL"}, Mode::uninstall},
        {{"/Run"}, Mode::console},
        {{"/run"}, Mode::console},
        {{"/RUN"}, Mode::console},
        {{"-Install"}, Mode::usage},
        {{"-install"}, Mode::usage},
        {{"Install"}, Mode::usage},
        {{"/Installx"}, Mode::usage},
        {{"/Instal"}, Mode::usage},
        {{"/Run "}, Mode::usage},
        {{""}, Mode::usage},
        {{"/Stop"}, Mode::usage},
        {{"/Install", "/Run"}, Mode::usage},
        {{"/Run", "/Run"}, Mode::usage},
        {{"/Uninstall", "x", "y"}, Mode::usage},
    };
    for (const auto& command : cases) {
        const std::string shown = command.words.empty() ? "(none)" : command.words[0];
        SCOPED_TRACE(shown + " with " + std::to_string(command.words.size()) + " word(s)");
        // This and the destroyServiceObject at the end of the loop do for each case what SetUp and
        // TearDown do for a whole test.
        record = {};
        MemoryManager memory;
        // Installed beforehand, so that /Uninstall has something to remove and /Install first
        // reports the removal of the earlier one.
        memory.installed = {serviceName};
        ASSERT_NE(create(memory), nullptr);
        // None of the expected results is 99, so a result that was not written would show.
        int result = 99;
        const std::string output = dispatch(command.words, result);
        switch (command.mode) {
        case Mode::console:
            EXPECT_EQ(output, "");
            EXPECT_EQ(result, 0);
            EXPECT_EQ(record.calls, 1);
            EXPECT_EQ(memory.installed.size(), 1u);
            // Without a word the manager is not asked at all. With /Run the dispatcher is tried
            // first; it refuses, as startedByManager is false, and the run function is then called
            // as on the console.
            EXPECT_EQ(memory.calls, command.words.empty() ? std::vector<std::string>{}
                                                          : std::vector<std::string>{std::string("runDispatcher ") +
                                                                                     serviceName});
            break;
        case Mode::install:
            EXPECT_EQ(output, uninstalledLine + installedLine);
            EXPECT_EQ(result, 0);
            EXPECT_EQ(record.calls, 0);
            break;
        case Mode::uninstall:
            EXPECT_EQ(output, uninstalledLine);
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(memory.installed.empty());
            EXPECT_EQ(record.calls, 0);
            break;
        case Mode::usage:
            EXPECT_EQ(output, usage("C:\\xPL\\kelbrin.exe"));
            EXPECT_EQ(result, -1);
            EXPECT_EQ(record.calls, 0);
            // A mistyped command must not even open the manager, let alone touch the service that
            // is installed.
            EXPECT_TRUE(memory.calls.empty());
            break;
        }
        // The service refers to this case's manager, so it goes before the manager does, and
        // create in the next case finds the slot empty.
        destroyServiceObject();
    }
}

// Calls dispatch directly, because the helper would put its own full path in front.
TEST_F(ServiceTest, UsageNamesTheProgramAsTyped) {
    ASSERT_NE(create(), nullptr);
    const char* words[] = {"kelbrin", "/help"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(getServiceObject()->dispatch(2, words), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), usage("kelbrin"));
}

// One row of the two tables below: how the manager behaves, then what has to be printed, returned
// and called.
struct ManagerCase {
    const char* name;
    bool accessible;
    bool installed;
    bool creates;
    bool deletes;
    std::string output;
    int result;
    std::vector<std::string> calls;
};

// The logged call for an ordinary installation. The display name equals the service's name, and
// /Run is the word the manager will start the program with, which leads dispatch to the
// dispatcher.
std::string created() {
    return std::string("createService ") + serviceName + " | " + serviceName + " | " + os::programPath() + " | /Run";
}

// A service that starts after another one names it to the manager; without it, names none.
TEST_F(ServiceTest, InstallAfterAnotherServiceNamesIt) {
    MemoryManager memory;
    ASSERT_NE(create(memory), nullptr);
    getServiceObject()->startAfter("Kelbrin");
    int result = 99;
    EXPECT_EQ(dispatch({"/Install"}, result), installedLine);
    EXPECT_EQ(result, 0);
    // The search compares whole log entries, so the dependency has to stand at the end of the
    // createService call.
    EXPECT_NE(std::find(memory.calls.begin(), memory.calls.end(), created() + " | after Kelbrin"), memory.calls.end())
        << testing::PrintToString(memory.calls);
}

TEST_F(ServiceTest, InstallMessagesResultsAndCalls) {
    const std::string name = serviceName;
    // An earlier installation is stopped before it is deleted, and its handle is closed even if
    // the deletion is refused.
    const std::vector<std::string> removed = {"openService " + name, "stopService " + name, "deleteService " + name,
                                              "closeService " + name};
    // The new service is described and started before its handle and the manager's are closed.
    const std::vector<std::string> added = {created(), "setDescription " + name + " | " + serviceDescription,
                                            "startService " + name, "closeService " + name, "closeManager"};
    // The first list comes by value, so extending it leaves removed and added as they are for the
    // other rows.
    auto join = [](std::vector<std::string> first, const std::vector<std::string>& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    };
    // The result is -1 when the manager cannot be opened and 1 when it is open but the
    // installation fails. In the last row the refused deletion leaves the name in place, so
    // creation fails too: the user reads "exists", the later reason, and no line about an
    // uninstalled service.
    const ManagerCase cases[] = {
        {"manager not accessible", false, false, true, true,
         "\nUnable to access the Service Control Manager: no access\n", -1, {"openManager"}},
        {"fresh installation", true, false, true, true, installedLine, 0,
         join({"openManager", "openService " + name}, added)},
        {"over an earlier installation", true, true, true, true, uninstalledLine + installedLine, 0,
         join(join({"openManager"}, removed), added)},
        {"creation refused", true, false, false, true, installFailedLine("creation refused"), 1,
         {"openManager", "openService " + name, created(), "closeManager"}},
        {"earlier installation cannot be deleted", true, true, true, false, installFailedLine("exists"), 1,
         join(join({"openManager"}, removed), {created(), "closeManager"})},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        MemoryManager memory;
        memory.accessible = example.accessible;
        memory.creates = example.creates;
        memory.deletes = example.deletes;
        if (example.installed) memory.installed = {serviceName};
        ASSERT_NE(create(memory), nullptr);
        int result = 99;
        EXPECT_EQ(dispatch({"/Install"}, result), example.output);
        EXPECT_EQ(result, example.result);
        EXPECT_EQ(memory.calls, example.calls);
        destroyServiceObject();
    }
}

// A command line without the program would start nothing: the installation in place stays.
TEST_F(ServiceTest, InstallWithoutTheProgramsWholePathRegistersNothing) {
    manager.program.clear();
    manager.installed = {serviceName};
    ASSERT_NE(create(), nullptr);
    int result = 99;
    EXPECT_EQ(dispatch({"/Install"}, result),
              std::string("\nFailed to install service ") + serviceName +
                  ": the full path of this program cannot be read\n");
    EXPECT_EQ(result, 1);
    // The path is checked before the installed service is opened, so nothing has been stopped or
    // deleted when the installation gives up.
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"openManager", "closeManager"}));
    EXPECT_EQ(manager.installed, std::set<std::string>{serviceName});
}

TEST_F(ServiceTest, UninstallMessagesReasonsAndResults) {
    const std::string name = serviceName;
    // The manager is closed on each way out once it was opened, also when the service is not
    // there. If it could not be opened there is no handle to close, and openManager stays the only
    // call.
    const ManagerCase cases[] = {
        {"installed", true, true, true, true, uninstalledLine, 0,
         {"openManager", "openService " + name, "stopService " + name, "deleteService " + name,
          "closeService " + name, "closeManager"}},
        {"not installed", true, false, true, true, uninstallFailedLine("absent"), 1,
         {"openManager", "openService " + name, "closeManager"}},
        {"manager not accessible", false, true, true, true, uninstallFailedLine("no access"), -1, {"openManager"}},
        {"deletion refused", true, true, true, false, uninstallFailedLine("deletion refused"), 1,
         {"openManager", "openService " + name, "stopService " + name, "deleteService " + name,
          "closeService " + name, "closeManager"}},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        MemoryManager memory;
        memory.accessible = example.accessible;
        memory.deletes = example.deletes;
        if (example.installed) memory.installed = {serviceName};
        ASSERT_NE(create(memory), nullptr);
        int result = 99;
        EXPECT_EQ(dispatch({"/Uninstall"}, result), example.output);
        EXPECT_EQ(result, example.result);
        EXPECT_EQ(memory.calls, example.calls);
        // The name stays only if it was there and the manager could not be reached or refused the
        // deletion. For "deletion refused" that is true && !(true && false), which is true.
        EXPECT_EQ(memory.installed.contains(serviceName), example.installed && !(example.accessible && example.deletes));
        destroyServiceObject();
    }
}

// A refused create must leave the slot as it was: empty after a null function, and still holding
// the first object after a second create.
TEST_F(ServiceTest, OneServiceObjectAtATimeAndNeverWithoutARunFunction) {
    EXPECT_EQ(getServiceObject(), nullptr);
    EXPECT_EQ(create(nullptr), nullptr);
    EXPECT_EQ(getServiceObject(), nullptr);

    Service* first = create();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(getServiceObject(), first);
    EXPECT_EQ(create(), nullptr);
    EXPECT_EQ(getServiceObject(), first);

    destroyServiceObject();
    EXPECT_EQ(getServiceObject(), nullptr);
    // Destroying with the slot already empty has no effect.
    destroyServiceObject();
    // The manager's entries find nothing to call once the slot is empty.
    serviceMainEntry(0, nullptr);
    controlHandlerEntry(os::serviceControlStop);
    EXPECT_TRUE(manager.calls.empty());
    // Once emptied, the slot can be filled again.
    EXPECT_NE(create(), nullptr);
}

TEST_F(ServiceTest, ConsoleRunGetsBothEventsAndItsArgumentOnThisThread) {
    ASSERT_NE(create(), nullptr);
    int result = 99;
    EXPECT_EQ(dispatch({}, result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.argument, &record);
    EXPECT_TRUE(record.runEventSet);
    EXPECT_FALSE(record.sawStop);
    // On the console no thread is started, so dispatch returns only after the run function has.
    EXPECT_EQ(record.thread, std::this_thread::get_id());
    // The same object can run again without going through dispatch, and again gives 0 and not the
    // function's 7.
    EXPECT_EQ(getServiceObject()->run(), 0);
    EXPECT_EQ(record.calls, 2);
}

TEST_F(ServiceTest, UnderTheManagerReportsRunningStopPendingThenStopped) {
    manager.startedByManager = true;
    ASSERT_NE(create(runUntilStopped), nullptr);
    int result = 99;
    EXPECT_EQ(dispatch({"/Run"}, result), "");
    EXPECT_EQ(result, 0);

    // The interrogate control that the manager sends before the stop must not add a fourth report.
    ASSERT_EQ(manager.statuses.size(), 3u);
    const os::ServiceStatus& first = manager.statuses[0];
    EXPECT_EQ(first.serviceType, 0x30u);
    EXPECT_EQ(first.currentState, 4u);
    EXPECT_EQ(first.controlsAccepted, 1u);
    EXPECT_EQ(first.win32ExitCode, 0u);
    EXPECT_EQ(first.serviceSpecificExitCode, 0u);
    EXPECT_EQ(first.checkPoint, 0u);
    EXPECT_EQ(first.waitHint, 0u);
    // 3 is the stop-pending report, made while the control is handled, and 1 the stopped report,
    // made after the run function has returned.
    EXPECT_EQ(manager.statuses[1].currentState, 3u);
    EXPECT_EQ(manager.statuses[2].currentState, 1u);
    for (const auto& status : manager.statuses) {
        EXPECT_EQ(status.serviceType, 0x30u);
        EXPECT_EQ(status.controlsAccepted, 1u);
        EXPECT_EQ(status.win32ExitCode, 0u);
    }
    // The stop event is set only after the stop-pending report went out.
    EXPECT_EQ(manager.stopSetAtReport, (std::vector<bool>{false, false, true}));
    // The handle that registerControlHandler gave out goes with each report, from either thread.
    EXPECT_EQ(manager.statusHandles, (std::vector<std::uintptr_t>{1, 1, 1}));

    EXPECT_EQ(record.calls, 1);
    EXPECT_TRUE(record.sawStop);
    EXPECT_TRUE(record.runEventSet);
    EXPECT_EQ(record.argument, &record);
    EXPECT_NE(record.thread, std::this_thread::get_id());
    // A run under the manager does not open it as an installation does.
    EXPECT_EQ(manager.calls, (std::vector<std::string>{std::string("runDispatcher ") + serviceName,
                                                         std::string("registerControlHandler ") + serviceName}));
}

// Without a handler the service could not be stopped, and without an accepted report the manager
// would not know that it runs. In both cases the main function returns without calling the run
// function, which wakes runDispatcher through its ended event.
TEST_F(ServiceTest, FailedRegistrationOrFirstReportSkipsTheRunFunction) {
    struct Case {
        const char* name;
        bool registers;
        bool reports;
        std::size_t reportsMade;
    };
    // The last number is the count of reports attempted: none without a registration, and one when
    // that very report is refused.
    const Case cases[] = {{"registration fails", false, true, 0}, {"first report fails", true, false, 1}};
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        record = {};
        MemoryManager memory;
        memory.startedByManager = true;
        memory.registers = example.registers;
        memory.reports = example.reports;
        ASSERT_NE(create(memory, runUntilStopped), nullptr);
        int result = 99;
        EXPECT_EQ(dispatch({"/Run"}, result), "");
        // The dispatcher itself did its work, so the result is still 0.
        EXPECT_EQ(result, 0);
        EXPECT_EQ(record.calls, 0);
        // An ASSERT, because the line below it reads the first element.
        ASSERT_EQ(memory.statuses.size(), example.reportsMade);
        if (example.reportsMade) {
            EXPECT_EQ(memory.statuses[0].currentState, 4u);
        }
        destroyServiceObject();
    }
}

TEST_F(ServiceTest, OnlyTheStopControlReportsAndSetsTheStopEvent) {
    manager.startedByManager = true;
    Service* service = create(runUntilStopped);
    ASSERT_NE(service, nullptr);
    int result = 99;
    // A whole run comes first: it registers the handler, which gives the service its status
    // handle, and leaves the stop event's address in the record.
    dispatch({"/Run"}, result);
    ASSERT_NE(record.stopEvent, nullptr);
    const std::size_t reportsBefore = manager.statuses.size();
    // The run ended by a stop and left the event set, which would hide whether a control sets it.
    record.stopEvent->reset();
    for (std::uint32_t control : {0u, 2u, 3u, 4u, 5u, 0x40u}) {
        SCOPED_TRACE(control);
        // Called on the service directly, since the manager sends its controls only while it is
        // dispatching.
        service->handleControl(control);
        EXPECT_FALSE(record.stopEvent->wait(0));
        EXPECT_EQ(manager.statuses.size(), reportsBefore);
    }
    // The event is set and one report is made even though no run is in progress, which shows that
    // the loop above was watching the right things.
    service->handleControl(os::serviceControlStop);
    EXPECT_TRUE(record.stopEvent->wait(0));
    ASSERT_EQ(manager.statuses.size(), reportsBefore + 1);
    EXPECT_EQ(manager.statuses.back().currentState, 3u);
}

}  // namespace
