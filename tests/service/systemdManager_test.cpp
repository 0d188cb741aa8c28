// The systemd stand-in of the service manager, with its directories in a folder of the test's own
// and systemctl replaced by a log of the commands it would have run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/Service.h"
#include "os/posix/serviceSystemd.h"
#include "os/process.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string, so a missing unit shows up as a failed
// comparison and not as an exception.
std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Records nothing: createServiceObject needs a run function, but these tests dispatch only
// /Install and /Uninstall.
int recordRun(os::Event*, os::Event*, void*) { return 0; }

// Each test works on real unit files below root, while systemctl calls end up in commands. The
// callbacks from setup() hold this fixture's pointer, so a manager built from them must not be
// called after the fixture is gone.
class SystemdManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time apart. A killed run may
        // have left a folder under a reused id, hence the removal before the folders are made.
        root = fs::temp_directory_path() / ("kelbrin-systemd-test-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "run");
        fs::create_directories(root / "etc");
        fs::create_directories(root / "lib");
    }
    // Also runs after a failed ASSERT, so a test that leaves early does not hand its service
    // object to the next one. Some tests create no service object or have already destroyed
    // theirs, and destroyServiceObject has to accept that.
    void TearDown() override {
        destroyServiceObject();
        fs::remove_all(root);
    }

    // The two callbacks read the fixture's fields when they are called, so a test can change
    // refusedCommand or privileged after it has built the manager.
    os::SystemdSetup setup() {
        os::SystemdSetup result;
        result.runtimeDirectory = (root / "run").string();
        result.unitDirectory = (root / "etc").string();
        // "none" is not created by SetUp: the search for a packaged unit has to pass over a
        // missing directory and still look in "lib".
        result.packageUnitDirectories = {(root / "none").string(), (root / "lib").string()};
        result.systemctl = [this](const std::vector<std::string>& arguments) {
            std::string command;
            // Joins the words with single blanks: {"enable", "KelbrinUnit.service"} is logged as
            // "enable KelbrinUnit.service".
            for (const auto& argument : arguments) command += (command.empty() ? "" : " ") + argument;
            // Logged before the verdict, so a refused command appears in the log too.
            commands.push_back(command);
            // Only the first word is compared, so "enable" refuses enabling whatever the unit.
            // While refusedCommand is empty, no command is refused.
            return arguments[0] != refusedCommand;
        };
        result.mayManage = [this] { return privileged; };
        return result;
    }

    // Passes the word as a command line would, behind a program name, and returns what was printed
    // to standard output. The exit result comes back through the reference, so a test checks it
    // after the text.
    std::string dispatch(Service* service, const char* word, int& result) {
        const char* words[] = {"kelbrin", word};
        testing::internal::CaptureStdout();
        result = service->dispatch(2, words);
        return testing::internal::GetCapturedStdout();
    }

    fs::path root;
    std::vector<std::string> commands;
    std::string refusedCommand;
    bool privileged = true;
};

TEST_F(SystemdManagerTest, AccessibleOnlyWhileSystemdRunsAndTheCallerMayManageIt) {
    struct Case {
        bool systemdRuns;
        bool mayManage;
    };
    // The order matters: the run directory is removed in the third case and not made again, so
    // both cases without systemd have to come last.
    for (const Case example : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        SCOPED_TRACE(std::to_string(example.systemdRuns) + std::to_string(example.mayManage));
        if (!example.systemdRuns) fs::remove_all(root / "run");
        privileged = example.mayManage;
        os::SystemdManager manager(setup());
        // Only the first of the four combinations may give a handle that tests true.
        EXPECT_EQ(static_cast<bool>(manager.openManager()), example.systemdRuns && example.mayManage);
    }
}

// Walks one unit through its whole life: install, install over itself, uninstall, uninstall again.
// Each step checks the printed text, the result, the exact systemctl commands in their order, and
// the files left behind.
TEST_F(SystemdManagerTest, InstallReinstallAndUninstallThroughTheWrapper) {
    os::SystemdManager manager(setup());
    Service* service = createServiceObject("KelbrinUnit", "Provides communications between xPL applications",
                                           recordRun, nullptr, manager);
    ASSERT_NE(service, nullptr);
    const fs::path unit = root / "etc" / "KelbrinUnit.service";
    const std::vector<std::string> installCommands = {"daemon-reload", "enable KelbrinUnit.service", "daemon-reload",
                                                      "start --no-block KelbrinUnit.service"};
    const std::vector<std::string> removeCommands = {"stop KelbrinUnit.service", "disable KelbrinUnit.service",
                                                     "daemon-reload"};
    // A value that no dispatch here is expected to give, so a result that was not set cannot pass
    // for a real one.
    int result = 99;

    EXPECT_EQ(dispatch(service, "/Install", result), "\nService KelbrinUnit installed\n");
    EXPECT_EQ(result, 0);
    // The whole text is compared, so a new or moved line in the unit has to be entered here as
    // well. The program path is expected without quotes, which holds while the test program's own
    // path has no character that needs them. The alias is the service name in lower case.
    EXPECT_EQ(readFile(unit), "[Unit]\nDescription=Provides communications between xPL applications\n\n"
                              "[Service]\nType=notify\nExecStart=" + os::programPath() + " /Run\n"
                              "Restart=on-failure\nFileDescriptorStoreMax=4\nStateDirectory=kelbrin\n\n[Install]\nWantedBy=multi-user.target\n"
                              "Alias=kelbrinunit.service\n");
    // The mask keeps the nine permission bits. Exactly 0644 is required: writable by the owner,
    // readable by everyone.
    EXPECT_EQ(fs::status(unit).permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_EQ(commands, installCommands);

    commands.clear();
    // The lower-case word is accepted as well. Since the unit is already there, the wrapper first
    // uninstalls it and prints both outcomes.
    EXPECT_EQ(dispatch(service, "/install", result),
              "\n\nService KelbrinUnit uninstalled\n\nService KelbrinUnit installed\n");
    EXPECT_EQ(result, 0);
    // A reinstall is the full removal followed by the full installation: three commands, then
    // four.
    std::vector<std::string> expected = removeCommands;
    expected.insert(expected.end(), installCommands.begin(), installCommands.end());
    EXPECT_EQ(commands, expected);
    EXPECT_TRUE(fs::exists(unit));

    commands.clear();
    EXPECT_EQ(dispatch(service, "/Uninstall", result), "\n\nService KelbrinUnit uninstalled\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(commands, removeCommands);
    EXPECT_FALSE(fs::exists(unit));

    commands.clear();
    EXPECT_EQ(dispatch(service, "/Uninstall", result), "\n\nFailed to uninstall service KelbrinUnit: not installed\n");
    EXPECT_EQ(result, 1);
    // With no unit to remove, the wrapper has to stop before it calls systemctl.
    EXPECT_TRUE(commands.empty());
    // Two directory iterators are equal here only when both are at the end, so the directory must
    // be empty. That also catches a temporary file left beside the unit.
    EXPECT_EQ(fs::directory_iterator(root / "etc"), fs::directory_iterator());
}

// Without systemd, or for a user who may not manage it, neither command can reach the manager,
// and each says which of the two it is.
TEST_F(SystemdManagerTest, AManagerOutOfReachSaysWhy) {
    struct Case {
        bool systemdRuns;
        bool mayManage;
        std::string reason;
    };
    const Case cases[] = {
        {false, true, "systemd is not running"},
        {true, false, "permission denied, run it as root (sudo)"},
    };
    for (const Case& example : cases) {
        SCOPED_TRACE(example.reason);
        // The first case removes the run directory, so the second has to make it again.
        if (example.systemdRuns) fs::create_directories(root / "run");
        else fs::remove_all(root / "run");
        privileged = example.mayManage;
        os::SystemdManager manager(setup());
        Service* service = createServiceObject("KelbrinUnit", "text", recordRun, nullptr, manager);
        ASSERT_NE(service, nullptr);
        int result = 99;
        EXPECT_EQ(dispatch(service, "/Install", result),
                  "\nUnable to access the Service Control Manager: " + example.reason + "\n");
        // An unreachable manager gives -1, unlike the 1 of a step that fails with the manager at
        // hand, such as uninstalling what is not installed.
        EXPECT_EQ(result, -1);
        EXPECT_EQ(dispatch(service, "/Uninstall", result),
                  "\n\nFailed to uninstall service KelbrinUnit: " + example.reason + "\n");
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(commands.empty());
        EXPECT_EQ(fs::directory_iterator(root / "etc"), fs::directory_iterator());
        // The service goes before the manager it was created with, which ends with this round, and
        // the next round creates its own.
        destroyServiceObject();
    }
}

// A unit of the same name from a package belongs to the package manager: installing refuses, and
// uninstalling removes only the unit that /Install wrote, which hid the package's one.
TEST_F(SystemdManagerTest, APackagedUnitOfTheSameNameIsLeftToItsPackage) {
    // "lib" is the second package directory in setup(), so finding this unit also shows that the
    // search goes on past the missing first one.
    const fs::path packaged = root / "lib" / "KelbrinUnit.service";
    const std::string packagedText = "[Service]\nExecStart=/usr/sbin/kelbrin /Run\n";
    std::ofstream(packaged) << packagedText;
    const std::string reason = ": " + packaged.string() + " of an installed package provides it\n";
    os::SystemdManager manager(setup());
    Service* service = createServiceObject("KelbrinUnit", "text", recordRun, nullptr, manager);
    ASSERT_NE(service, nullptr);
    int result = 99;

    EXPECT_EQ(dispatch(service, "/Install", result), "\nFailed to install service KelbrinUnit" + reason);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(dispatch(service, "/Uninstall", result), "\n\nFailed to uninstall service KelbrinUnit" + reason);
    EXPECT_EQ(result, 1);
    // Both refusals come before any systemctl command, so the packaged service is neither stopped
    // nor disabled.
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(fs::directory_iterator(root / "etc"), fs::directory_iterator());

    // Written by an earlier /Install, before the package came.
    std::ofstream(root / "etc" / "KelbrinUnit.service") << "[Service]\nExecStart=/opt/kelbrin /Run\n";
    EXPECT_EQ(dispatch(service, "/Uninstall", result), "\n\nService KelbrinUnit uninstalled\n");
    // After the three removal commands, the reload has made the packaged unit visible under the
    // same name. It is then enabled and started, so the package's service takes over from the
    // removed one.
    EXPECT_EQ(commands, (std::vector<std::string>{"stop KelbrinUnit.service", "disable KelbrinUnit.service",
                                                  "daemon-reload", "enable KelbrinUnit.service",
                                                  "start --no-block KelbrinUnit.service"}));
    EXPECT_FALSE(fs::exists(root / "etc" / "KelbrinUnit.service"));
    EXPECT_EQ(readFile(packaged), packagedText);
}

// systemd would read blanks as word breaks, %h as the home folder and a backslash as an escape.
TEST_F(SystemdManagerTest, UnitWordsReachSystemdAsWritten) {
    struct Case {
        const char* programPath;
        const char* description;
        const char* execStart;
        const char* descriptionLine;
    };
    // In the third path the percent sign is doubled, the quote and the backslash each get a
    // backslash, and quotes enclose the whole. A description only has its percent signs doubled:
    // "100% hub" becomes "100%% hub", and its blank needs no quotes.
    const Case cases[] = {
        {"/usr/sbin/kelbrin", "plain", "ExecStart=/usr/sbin/kelbrin /Run", "Description=plain"},
        {"/opt/x PL/kelbrin", "100% hub", "ExecStart=\"/opt/x PL/kelbrin\" /Run", "Description=100%% hub"},
        {"/opt/%h/a\"b\\c", "%n", "ExecStart=\"/opt/%%h/a\\\"b\\\\c\" /Run", "Description=%%n"},
    };
    os::SystemdManager manager(setup());
    const os::ManagerHandle handle = manager.openManager();
    ASSERT_TRUE(handle);
    for (const auto& example : cases) {
        SCOPED_TRACE(example.programPath);
        const os::ServiceHandle service = manager.createService(handle, "KelbrinWords", "KelbrinWords",
                                                                example.programPath, "/Run", "");
        ASSERT_TRUE(service);
        // The description is set after the unit has been created, so the file is read only after
        // this call.
        manager.setDescription(service, example.description);
        const std::string unit = readFile(root / "etc" / "KelbrinWords.service");
        // The newlines on both sides make the match a whole line, so extra text before or after it
        // fails the test.
        EXPECT_NE(unit.find(std::string("\n") + example.execStart + "\n"), std::string::npos) << unit;
        EXPECT_NE(unit.find(std::string("\n") + example.descriptionLine + "\n"), std::string::npos) << unit;
        // The next case uses the same name, and createService refuses a name whose unit file
        // exists.
        EXPECT_TRUE(manager.deleteService(service));
        manager.closeService(service);
    }
}

// A service that starts after another one: systemd orders by After= and starts the other for Requires=.
TEST_F(SystemdManagerTest, AServiceAfterAnotherOrdersAndRequiresIt) {
    os::SystemdManager manager(setup());
    const os::ManagerHandle handle = manager.openManager();
    ASSERT_TRUE(handle);
    for (const std::string dependency : {"Kelbrin", ""}) {
        SCOPED_TRACE(dependency);
        const os::ServiceHandle service =
            manager.createService(handle, "KelbrinAfter", "KelbrinAfter", "/usr/bin/kelbrin-mqtt", "/Run", dependency);
        ASSERT_TRUE(service);
        const std::string unit = readFile(root / "etc" / "KelbrinAfter.service");
        // Both lines must be present and adjacent: After= alone would only order the two services,
        // and Requires= alone would not make this one wait.
        const bool ordered = unit.find("\nAfter=Kelbrin.service\nRequires=Kelbrin.service\n") != std::string::npos;
        EXPECT_EQ(ordered, !dependency.empty()) << unit;
        // With a dependency, the first "After=" must open a line: if "\nAfter=" is found at 40,
        // "After=" must be at 41. Without one, the text must not occur at all.
        EXPECT_EQ(unit.find("After="), dependency.empty() ? std::string::npos : unit.find("\nAfter=") + 1) << unit;
        EXPECT_TRUE(manager.deleteService(service));
        manager.closeService(service);
    }
}

TEST_F(SystemdManagerTest, RefusedSystemctlCommandsFailTheStep) {
    os::SystemdManager manager(setup());
    const os::ManagerHandle handle = manager.openManager();
    const fs::path unit = root / "etc" / "KelbrinRefused.service";

    // The unit file is written before it is enabled, so a refused enable has to take the file away
    // again.
    refusedCommand = "enable";
    EXPECT_FALSE(manager.createService(handle, "KelbrinRefused", "KelbrinRefused", "/usr/sbin/kelbrin", "/Run", ""));
    EXPECT_FALSE(fs::exists(unit));

    refusedCommand.clear();
    // Nothing is refused now, so the failure comes from the existing file alone, whose text must
    // stay as it was.
    std::ofstream(unit) << "earlier\n";
    EXPECT_FALSE(manager.createService(handle, "KelbrinRefused", "KelbrinRefused", "/usr/sbin/kelbrin", "/Run", ""));
    EXPECT_EQ(readFile(unit), "earlier\n");
    fs::remove(unit);
    const os::ServiceHandle service =
        manager.createService(handle, "KelbrinRefused", "KelbrinRefused", "/usr/sbin/kelbrin", "/Run", "");
    ASSERT_TRUE(service);
    // When disabling fails, the unit file stays, and the same handle can be used to delete it once
    // the command succeeds.
    refusedCommand = "disable";
    EXPECT_FALSE(manager.deleteService(service));
    EXPECT_TRUE(fs::exists(unit));
    refusedCommand.clear();
    EXPECT_TRUE(manager.deleteService(service));
    EXPECT_FALSE(fs::exists(unit));
    manager.closeService(service);
    EXPECT_FALSE(manager.openService(handle, "KelbrinRefused"));
}

// Runs a real shell that writes its arguments and its environment to a file, then compares that
// file with what was passed.
TEST(RunProgram, PassesEveryArgumentAsOneWordWithoutAShellOrOurEnvironment) {
    const fs::path output = fs::temp_directory_path() / ("kelbrin-run-program-" + std::to_string(getpid()));
    const fs::path planted = output.string() + ".planted";
    setenv("KELBRIN_OUTSIDE", "1", 1);
    // Each word would change if a shell read it again: the first would split, the second would
    // create the planted file, the star would expand to file names, the fourth would run echo, and
    // the empty one would vanish.
    const std::vector<std::string> words = {"a b", "$(touch " + planted.string() + ")", "*", ";echo x", ""};
    // After -c and the script, sh takes the next argument as $0, here the output file, and the
    // rest as "$@". printf repeats its format for each argument, which gives one line per word,
    // and env appends the environment below them.
    std::vector<std::string> arguments = {"-c", "printf '%s\\n' \"$@\" > \"$0\"; env >> \"$0\"", output.string()};
    arguments.insert(arguments.end(), words.begin(), words.end());

    testing::internal::CaptureStdout();
    EXPECT_TRUE(os::runProgram("/bin/sh", arguments));
    // echo writes to its standard output, which must not reach ours: the captured text has to be
    // empty.
    EXPECT_TRUE(os::runProgram("/bin/echo", {"not for our output"}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    unsetenv("KELBRIN_OUTSIDE");

    std::istringstream lines(readFile(output));
    for (const auto& word : words) {
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, word);
    }
    const std::string environment = readFile(output);
    // The word lines come first in the file, so even the first environment line has a newline
    // before it. The child gets this fixed PATH and not the caller's.
    EXPECT_NE(environment.find("\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\n"), std::string::npos);
    EXPECT_EQ(environment.find("KELBRIN_OUTSIDE"), std::string::npos);
    EXPECT_FALSE(fs::exists(planted));
    fs::remove(output);

    // A program that ends with a non-zero code and one that cannot be started both count as
    // failure.
    EXPECT_FALSE(os::runProgram("/bin/false", {}));
    EXPECT_FALSE(os::runProgram("/nonexistent/kelbrin-no-such-program", {}));
}

}  // namespace
