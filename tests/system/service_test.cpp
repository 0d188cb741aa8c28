// The program as a service: systemd's notification protocol on Linux, the service control manager
// under Wine.

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "hubFixture.h"

namespace {

// A unix datagram socket standing in for systemd's notification socket.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& socketPath) : path(socketPath) {
        descriptor = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        bound = bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() { close(descriptor); }

    std::string next(int timeoutMilliseconds) const {
        timeval limit{timeoutMilliseconds / 1000, (timeoutMilliseconds % 1000) * 1000};
        setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[512];
        const ssize_t length = recv(descriptor, buffer, sizeof buffer, 0);
        return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
    }

    // The next report of the service's state; the status lines between are kept in statusLines.
    std::string nextState(int timeoutMilliseconds) {
        for (int skipped = 0; skipped < 100; ++skipped) {
            std::string message = next(timeoutMilliseconds);
            if (!message.starts_with("STATUS=")) return message;
            statusLines.push_back(message);
        }
        return {};
    }

    std::string path;
    bool bound = false;
    std::vector<std::string> statusLines;

private:
    int descriptor = -1;
};

TEST_F(HubTest, UnderSystemdTheHubReportsReadyAndStopsAtSigterm) {
    if (Target::current().isWindows()) GTEST_SKIP() << "systemd's protocol is the Linux program's";
    NotifySocket systemd(scratch + "/notify");
    ASSERT_TRUE(systemd.bound);
    auto hub = startHub({"/Run"}, {"NOTIFY_SOCKET=" + systemd.path});
    EXPECT_EQ(systemd.nextState(10'000), "READY=1");
    auto client = localClient();
    EXPECT_TRUE(announce(*client)) << "the service relays";
    settle({client.get()});
    const std::string command = "xpl-cmnd\n{\nhop=1\nsource=acme-remote.den\ntarget=*\n}\nx10.basic\n{\ncommand=on\n}\n";
    for (int number = 0; number < 1000; ++number) {
        client->sendTo(command, "127.0.0.1", xplPort);
        ASSERT_TRUE(client->receive(10'000));
    }
    // systemctl status shows how the hub fares, at most once a second: the last line, once no more
    // come, holds the final figures.
    std::string last;
    for (std::string line; !(line = systemd.next(2'500)).empty();) last = line;
    const Finished status = ctl({"status"});
    const auto relayed = status.output.find("messages relayed");
    ASSERT_NE(relayed, std::string::npos) << status.output;
    const std::string count = std::to_string(std::stoul(status.output.substr(status.output.find_first_of("0123456789", relayed))));
    EXPECT_EQ(last, "STATUS=1 client, " + count.substr(0, count.size() - 3) + "," + count.substr(count.size() - 3) +
                        " messages relayed");

    const auto stopRequested = std::chrono::steady_clock::now();
    hub->signal(SIGTERM);
    EXPECT_EQ(systemd.nextState(5'000), "STOPPING=1");
    const Finished finished = hub->finish(5'000);
    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopRequested, std::chrono::seconds(3)) << "a prompt exit";
}

TEST_F(HubTest, InstallWithoutSystemdCannotReachTheServiceManager) {
    if (Target::current().isWindows()) GTEST_SKIP() << "the Windows install is tested under Wine's service manager";
    if (std::filesystem::exists("/run/systemd/system")) GTEST_SKIP() << "systemd runs on this machine";
    HubProcess install(programCommand({"/Install"}), hubSide(), environment());
    const Finished finished = install.finish(10'000);
    EXPECT_EQ(finished.output, "\nUnable to access the Service Control Manager\n");
    EXPECT_EQ(finished.exitCode, 255);
}

// Under Wine: the real service control manager of the build's Wine prefix.
class WindowsService : public HubTest {
protected:
    void SetUp() override {
        if (!Target::current().isWindows()) GTEST_SKIP() << "Wine's service control manager runs Windows programs";
        HubTest::SetUp();
        uninstall();
    }
    void TearDown() override {
        if (!Target::current().isWindows()) return;
        uninstall();
        HubTest::TearDown();
    }

    Finished program(const std::string& word) { return runToEnd(programCommand({word}), 120'000); }
    Finished uninstall() { return program("/Uninstall"); }
    // The service's state and configuration as "name=value" lines.
    std::string query() {
        const char* tool = std::getenv("KELBRIN_SCQUERY");
        return tool ? runToEnd(Target::current().windowsCommand({tool, "Kelbrin"}), 60'000).output : std::string();
    }
    std::string binaryPath() {
        const std::string configuration = query();
        const auto pathLine = configuration.find("binaryPath=");
        if (pathLine == std::string::npos) return {};
        return configuration.substr(pathLine + 11, configuration.find('\n', pathLine) - pathLine - 11);
    }
    bool waitForState(const std::string& state) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (query().find("state=" + state + "\n") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
};

TEST_F(WindowsService, InstallStartsAnAutomaticServiceThatRelaysAndStops) {
    const Finished installed = program("/Install");
    EXPECT_EQ(installed.output, "\nService Kelbrin installed\n");
    EXPECT_EQ(installed.exitCode, 0);

    const std::string configuration = query();
    EXPECT_NE(configuration.find("serviceType=0x10\n"), std::string::npos) << configuration;
    EXPECT_NE(configuration.find("startType=2\n"), std::string::npos) << configuration;
    EXPECT_NE(configuration.find("displayName=Kelbrin\n"), std::string::npos) << configuration;
    EXPECT_NE(configuration.find("description=Provides communications between xPL applications\n"), std::string::npos)
        << configuration;
    const std::string commandLine = binaryPath();
    EXPECT_TRUE(commandLine.ends_with("\\kelbrin.exe /Run")) << commandLine;
    EXPECT_EQ(commandLine.find(":\\"), 1u) << "the full path: " << commandLine;

    ASSERT_TRUE(waitForState("4")) << "running";
    auto client = localClient();
    EXPECT_TRUE(announce(*client)) << "the service relays";

    runToEnd(Target::current().windowsCommand({"sc", "stop", "Kelbrin"}), 60'000);
    EXPECT_TRUE(waitForState("1")) << "stopped";
}

// Read into a buffer of 260 characters, a longer path came back empty and " /Run" was installed.
TEST_F(WindowsService, ProgramPathPastTwoHundredSixtyCharactersIsInstalledWhole) {
    std::filesystem::path folder = scratch;
    while (folder.string().size() < 300) folder /= "a-folder-that-makes-the-program-path-long";
    std::filesystem::create_directories(folder);
    const std::filesystem::path copy = folder / "kelbrin.exe";
    std::filesystem::copy_file(Target::current().program, copy);

    const Finished installed = runToEnd(Target::current().windowsCommand({copy.string(), "/Install"}), 120'000);
    EXPECT_EQ(installed.output, "\nService Kelbrin installed\n");
    EXPECT_EQ(installed.exitCode, 0);
    std::string windowsPath = "Z:" + copy.string();
    std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
    EXPECT_GT(windowsPath.size(), 260u);
    EXPECT_EQ(binaryPath(), windowsPath + " /Run");
}

TEST_F(WindowsService, InstallOverAnInstallationRemovesItFirstAndUninstallTwiceFailsQuietly) {
    ASSERT_EQ(program("/Install").exitCode, 0);
    // The install sends the old service a stop but does not wait for it: a service still running
    // keeps its name taken, so it is stopped first.
    ASSERT_TRUE(waitForState("4"));
    runToEnd(Target::current().windowsCommand({"sc", "stop", "Kelbrin"}), 60'000);
    ASSERT_TRUE(waitForState("1"));
    const Finished again = program("/install");
    EXPECT_EQ(again.output, "\n\nService Kelbrin uninstalled\n\nService Kelbrin installed\n");
    EXPECT_EQ(again.exitCode, 0);

    const Finished removed = program("/UNINSTALL");
    EXPECT_EQ(removed.output, "\n\nService Kelbrin uninstalled\n");
    EXPECT_EQ(removed.exitCode, 0);
    EXPECT_EQ(query().find("state="), std::string::npos) << "no longer installed";

    const Finished twice = program("/Uninstall");
    EXPECT_EQ(twice.output, "\n\nFailed to uninstall service Kelbrin\n");
    EXPECT_EQ(twice.exitCode, 0);
}

}  // namespace
