// The program as a service: systemd's notification protocol on Linux, the service control manager
// under Wine.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "hubFixture.h"
#include "notifySocket.h"
#include "windowsService.h"

namespace {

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

// systemd's descriptor store, played by the test: what the first hub stored is handed down to the
// second, as systemd does at a restart. The message sent while no hub ran waits in the kept socket,
// and the client learned by the first hub gets it without announcing itself again. So it goes with
// the hub bound to every address and with the hub bound to one, whose socket is tied to its
// interface.
TEST_F(HubTest, UnderSystemdARestartKeepsTheSocketAndTheClients) {
    if (Target::current().isWindows()) GTEST_SKIP() << "systemd's protocol is the Linux program's";
    const std::string listenOn[] = {"", "\"ListenOnAddress\"=\"127.0.0.1\"\n"};
    for (std::size_t round = 0; round < std::size(listenOn); ++round) {
        SCOPED_TRACE(listenOn[round]);
        writeRegistry(listenOn[round]);
        NotifySocket systemd(scratch + "/notify-" + std::to_string(round));
        ASSERT_TRUE(systemd.bound);
        auto first = startHub({"/Run"}, {"NOTIFY_SOCKET=" + systemd.path});
        ASSERT_EQ(systemd.nextState(10'000), "READY=1");
        auto client = localClient();
        ASSERT_TRUE(announce(*client));
        settle({client.get()});
        first->signal(SIGTERM);
        EXPECT_EQ(systemd.nextState(5'000), "STOPPING=1");
        EXPECT_EQ(first->finish(5'000).exitCode, 0);

        const std::string command = "xpl-cmnd\n{\nhop=1\nsource=acme-remote.den\ntarget=*\n}\nx10.basic\n{\ncommand=on\n}\n";
        localClient()->sendTo(command, "127.0.0.1", xplPort);
        std::vector<int> descriptors;
        std::string names;
        for (const NotifySocket::Stored& stored : systemd.stored) {
            descriptors.push_back(stored.descriptor);
            names += (names.empty() ? "" : ":") + stored.text.substr(stored.text.find("FDNAME=") + 7);
        }
        ASSERT_EQ(names, "receive:clients");
        systemd.statusLines.clear();
        HubProcess second(programCommand({"/Run"}), hubSide(),
                          environment({"NOTIFY_SOCKET=" + systemd.path, "LISTEN_FDS=2", "LISTEN_FDNAMES=" + names}),
                          ErrorsTo::test, descriptors);
        EXPECT_EQ(systemd.nextState(10'000), "READY=1");
        const auto relayed = client->receive(10'000);
        ASSERT_TRUE(relayed) << "the message sent between the two hubs";
        EXPECT_EQ(relayed->bytes, command);

        for (int line = 0; line < 20 && systemd.statusLines.empty(); ++line) systemd.statusLines.push_back(systemd.next(500));
        EXPECT_EQ(systemd.statusLines.front(), "STATUS=restart: 1 client restored, socket kept");
        // The channel opens a moment after the port is taken, and the relay needs only the port.
        ASSERT_TRUE(waitForChannel());
        const auto status = askJson("status");
        ASSERT_TRUE(status);
        EXPECT_EQ((*status)["restart"], (nlohmann::json{{"clientsRestored", 1}, {"socketKept", true}}));
        EXPECT_NE(ctl({"status"}).output.find("1 client restored, socket kept"), std::string::npos);
        second.signal(SIGTERM);
        EXPECT_EQ(second.finish(5'000).exitCode, 0);
    }
}

// systemd empties its store when the service stops: the table waits in the unit's state folder
// (STATE_DIRECTORY), so that the client learned before the stop gets a message sent after the start
// without announcing itself again. The datagrams sent while no hub runs are lost with the socket.
TEST_F(HubTest, UnderSystemdAStopAndAStartForgetNobody) {
    if (Target::current().isWindows()) GTEST_SKIP() << "systemd's protocol is the Linux program's";
    const std::string state = scratch + "/state";
    std::filesystem::create_directory(state);
    // The hub as systemd starts the unit: its notification socket and its state folder.
    const auto startAsTheUnit = [&](const NotifySocket& systemd) {
        return startHub({"/Run"}, {"NOTIFY_SOCKET=" + systemd.path, "STATE_DIRECTORY=" + state});
    };
    auto client = localClient();
    {
        NotifySocket systemd(scratch + "/notify");
        ASSERT_TRUE(systemd.bound);
        auto first = startAsTheUnit(systemd);
        ASSERT_EQ(systemd.nextState(10'000), "READY=1");
        ASSERT_TRUE(announce(*client));
        settle({client.get()});
        first->signal(SIGTERM);
        EXPECT_EQ(systemd.nextState(5'000), "STOPPING=1");
        EXPECT_EQ(first->finish(5'000).exitCode, 0);
        EXPECT_TRUE(std::filesystem::exists(state + "/clients.dat"));
    }  // the stand-in empties its store as systemd does at a stop

    NotifySocket systemd(scratch + "/notify-again");
    ASSERT_TRUE(systemd.bound);
    auto second = startAsTheUnit(systemd);
    ASSERT_EQ(systemd.nextState(10'000), "READY=1");
    const std::string command = "xpl-cmnd\n{\nhop=1\nsource=acme-remote.den\ntarget=*\n}\nx10.basic\n{\ncommand=on\n}\n";
    // The new hub may report ready a moment before it binds its port: what is sent before is lost.
    const auto sender = localClient();
    std::optional<Datagram> relayed;
    for (int attempt = 0; attempt < 40 && !relayed; ++attempt) {
        sender->sendTo(command, "127.0.0.1", xplPort);
        relayed = client->receive(250);
    }
    ASSERT_TRUE(relayed) << "the client learned before the stop";
    EXPECT_EQ(relayed->bytes, command);
    EXPECT_FALSE(std::filesystem::exists(state + "/clients.dat")) << "taken once";
    // The channel opens a moment after the port is taken, and the relay needs only the port.
    ASSERT_TRUE(waitForChannel());
    const auto status = askJson("status");
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["restart"], (nlohmann::json{{"clientsRestored", 1}, {"socketKept", false}}));
    second->signal(SIGTERM);
    EXPECT_EQ(second->finish(5'000).exitCode, 0);
}

TEST_F(HubTest, InstallWithoutSystemdCannotReachTheServiceManager) {
    if (Target::current().isWindows()) GTEST_SKIP() << "the Windows install is tested under Wine's service manager";
    if (std::filesystem::exists("/run/systemd/system")) GTEST_SKIP() << "systemd runs on this machine";
    HubProcess install(programCommand({"/Install"}), hubSide(), environment());
    const Finished finished = install.finish(10'000);
    EXPECT_EQ(finished.output, "\nUnable to access the Service Control Manager: systemd is not running\n");
    EXPECT_EQ(finished.exitCode, 255);
}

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

TEST_F(WindowsService, InstallOverAnInstallationRemovesItFirstAndUninstallTwiceFailsSayingWhy) {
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
    EXPECT_EQ(twice.output, "\n\nFailed to uninstall service Kelbrin: not installed\n");
    EXPECT_EQ(twice.exitCode, 1);
}


const std::string someCommand = "xpl-cmnd\n{\nhop=1\nsource=acme-remote.den\ntarget=*\n}\nx10.basic\n{\ncommand=on\n}\n";

// Whether the client receives someCommand, relayed by the hub, within half a minute.
bool receivesCommand(const UdpClient& client) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto received = client.receive(1'000);
        if (received && received->bytes.find("x10.basic") != std::string::npos) return true;
    }
    return false;
}

// A Windows service keeps its clients in a state file of its own from its stop to its next start.
TEST_F(WindowsService, TheServiceStoppedAndStartedThroughTheServiceManagerKeepsARegisteredClient) {
    keepWineRunning();
    ASSERT_EQ(program("/Install").exitCode, 0);
    ASSERT_TRUE(waitForState("4")) << "running";
    auto client = localClient();
    ASSERT_TRUE(announce(*client)) << "registered";
    settle({client.get()});
    ASSERT_TRUE(listedSoon(client->port()));

    ASSERT_TRUE(stop()) << "stopped";
    EXPECT_TRUE(std::filesystem::exists(stateFile())) << "the table is kept at the stop: " << stateFile();
    ASSERT_TRUE(start()) << "running again";
    ASSERT_TRUE(waitForChannel());
    EXPECT_FALSE(std::filesystem::exists(stateFile())) << "read once, then removed";

    // No heartbeat since the restart: the client is served from the kept table.
    const auto sender = localClient();
    sender->sendTo(someCommand, "127.0.0.1", xplPort);
    EXPECT_TRUE(receivesCommand(*client)) << "the kept client receives what the hub relays";
    EXPECT_TRUE(listedSoon(client->port()));
    const Finished text = ctl({"clients"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.output.find("\n" + std::to_string(client->port()) + " "), std::string::npos) << text.output;
}

TEST_F(WindowsService, ACorruptStateFileIsIgnored) {
    keepWineRunning();
    ASSERT_EQ(program("/Install").exitCode, 0);
    ASSERT_TRUE(waitForState("4")) << "running";
    auto old = localClient();
    ASSERT_TRUE(announce(*old)) << "registered";
    settle({old.get()});
    ASSERT_TRUE(stop()) << "stopped";
    ASSERT_TRUE(std::filesystem::exists(stateFile())) << stateFile();

    {
        std::ifstream kept(stateFile(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
        // Every byte turned, and more behind them: neither the marks nor the checksum hold.
        for (char& byte : bytes) byte = static_cast<char>(~byte);
        std::ofstream(stateFile(), std::ios::binary | std::ios::trunc) << bytes << "garbage";
    }
    ASSERT_TRUE(start()) << "a corrupt table does not keep the hub from starting";
    ASSERT_TRUE(waitForChannel());

    auto fresh = localClient();
    EXPECT_TRUE(announce(*fresh)) << "the hub serves";
    settle({fresh.get()});
    const auto sender = localClient();
    sender->sendTo(someCommand, "127.0.0.1", xplPort);
    EXPECT_TRUE(receivesCommand(*fresh)) << "a client that announced itself is served";
    EXPECT_FALSE(old->receive(2'000)) << "the old client was not restored";
    const bool freshListed = listedSoon(fresh->port());
    const auto clients = askJson("clients");
    ASSERT_TRUE(clients);
    EXPECT_TRUE(freshListed) << clients->dump();
    EXPECT_FALSE(WindowsService::listed(*clients, old->port())) << clients->dump();
    EXPECT_FALSE(std::filesystem::exists(stateFile())) << "removed all the same";
}

}  // namespace
