// kelbrin-mqtt.exe under Wine: the service "Kelbrin MQTT" beside the hub's, with a Mosquitto broker
// on this computer's loopback (where Wine's sockets are), and its settings file's protection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "windowsService.h"

namespace {

const std::string bridgeService = "Kelbrin MQTT";

std::string bridgeProgram() {
    const char* program = std::getenv("KELBRIN_MQTT");
    return program ? program : "";
}

// A loopback port that nothing listens on now.
std::uint16_t freeLoopbackPort() {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    std::uint16_t port = 0;
    if (bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        port = ntohs(local.sin_port);
    }
    close(probe);
    return port;
}

bool takesConnections(std::uint16_t port) {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(probe, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    close(probe);
    return connected;
}

class BridgeService : public WindowsService {
protected:
    void SetUp() override {
        WindowsService::SetUp();
        if (IsSkipped()) return;
        if (bridgeProgram().empty()) GTEST_SKIP() << "no kelbrin-mqtt.exe in this Windows build";
        // The bridge announces itself to the broadcast address: this computer's, never the network's.
        setWineSetting("BroadcastAddress", "127.0.0.1");
        removeBridge();
    }

    void TearDown() override {
        if (Target::current().isWindows() && !bridgeProgram().empty()) {
            removeBridge();
            std::filesystem::remove(settingsFile());
            // As the prefix made it, whatever a test made of it.
            chmod(std::filesystem::path(settingsFile()).parent_path().c_str(), 0755);
            removeWineSettings();
        }
        if (broker) {
            broker->signal(SIGTERM);
            broker->finish(10'000);
        }
        WindowsService::TearDown();
    }

    Finished bridge(const std::vector<std::string>& arguments) {
        std::vector<std::string> words{bridgeProgram()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        HubProcess process(Target::current().windowsCommand(words), nullptr, {}, ErrorsTo::collected);
        return process.finish(120'000);
    }

    void removeBridge() {
        bridge({"/Uninstall"});
        waitUntilRemoved(bridgeService);
    }

    // The service's default settings file, %ProgramData%\Kelbrin\kelbrin-mqtt.conf, in the prefix.
    std::string settingsFile() const {
        const std::filesystem::path prefix = std::filesystem::path(Target::current().wine).parent_path() / "wineprefix";
        return (prefix / "drive_c" / "ProgramData" / "Kelbrin" / "kelbrin-mqtt.conf").string();
    }

    // Mosquitto on a free loopback port; false when it does not take connections within seconds.
    bool startBroker() {
        brokerPort = freeLoopbackPort();
        const std::string settings = scratch + "/mosquitto.conf";
        std::ofstream(settings) << "listener " << brokerPort << " 127.0.0.1\nallow_anonymous true\nuser root\n";
        broker = std::make_unique<HubProcess>(std::vector<std::string>{"/usr/sbin/mosquitto", "-c", settings}, nullptr,
                                              std::vector<std::string>{}, ErrorsTo::collected);
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (takesConnections(brokerPort)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // reg's line for the value under HKEY_LOCAL_MACHINE, or what it said instead.
    static std::string registryValue(const std::string& key, const std::string& value) {
        return runToEnd(Target::current().windowsCommand({"reg", "query", "HKLM\\" + key, "/v", value}), 60'000).output;
    }

    std::unique_ptr<HubProcess> subscribe(const std::string& topicFilter) const {
        return std::make_unique<HubProcess>(
            std::vector<std::string>{"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(brokerPort),
                                     "-v", "-t", topicFilter, "-W", "60"},
            nullptr, std::vector<std::string>{}, ErrorsTo::collected);
    }

    std::unique_ptr<HubProcess> broker;
    std::uint16_t brokerPort = 0;
};

const std::string someCommand =
    "xpl-cmnd\n{\nhop=1\nsource=acme-remote.den\ntarget=*\n}\nx10.basic\n{\ncommand=on\n}\n";

// The service runs under the service manager with the settings of %ProgramData%, after the hub's,
// forwards what the hub relays to the broker, and goes when asked.
TEST_F(BridgeService, InstalledItStartsAfterTheHubForwardsToTheBrokerAndGoes) {
    ASSERT_TRUE(startBroker()) << "mosquitto does not start";
    std::filesystem::create_directories(std::filesystem::path(settingsFile()).parent_path());
    std::ofstream(settingsFile()) << "host = 127.0.0.1\nport = " << brokerPort << "\nsite = wine\n";
    keepWineRunning();
    ASSERT_EQ(program("/Install").exitCode, 0);
    ASSERT_TRUE(waitForState("4")) << "the hub's service runs";

    const Finished installed = bridge({"/Install"});
    EXPECT_EQ(installed.output, "\nService Kelbrin MQTT installed\n");
    EXPECT_EQ(installed.exitCode, 0);
    const std::string configuration = query(bridgeService);
    for (const char* line : {"serviceType=0x10\n", "startType=2\n", "displayName=Kelbrin MQTT\n",
                             "description=Bridges the xPL messages of this computer to an MQTT broker and back\n"}) {
        EXPECT_NE(configuration.find(line), std::string::npos) << line << configuration;
    }
    // Wine's manager answers no dependencies when asked, but keeps them where Windows does.
    EXPECT_NE(registryValue("SYSTEM\\CurrentControlSet\\Services\\Kelbrin MQTT", "DependOnService")
                  .find("REG_MULTI_SZ    Kelbrin"),
              std::string::npos)
        << "it starts after the hub's service";
    EXPECT_TRUE(binaryPath(bridgeService).ends_with("\\kelbrin-mqtt.exe /Run")) << binaryPath(bridgeService);
    ASSERT_TRUE(waitForState("4", bridgeService)) << "the bridge's service runs";

    const auto subscriber = subscribe("xpl/#");
    auto sender = localClient();
    bool forwarded = false;
    for (int attempt = 0; attempt < 40 && !forwarded; ++attempt) {
        sender->sendTo(someCommand, "127.0.0.1", xplPort);
        forwarded = subscriber->outputSoFar(1'000).find("x10.basic") != std::string::npos;
    }
    EXPECT_TRUE(forwarded) << "what the hub relays reaches the broker: " << subscriber->outputSoFar(0);

    const std::string registration =
        registryValue("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Kelbrin MQTT", "EventMessageFile");
    EXPECT_NE(registration.find("kelbrin-mqtt.exe"), std::string::npos)
        << "the event source renders through the bridge's message table: " << registration;

    // A stop request ends it cleanly. (Wine's manager starts a service without its dependencies,
    // which Windows starts first: that order is not shown here.)
    runToEnd(Target::current().windowsCommand({"sc", "stop", bridgeService}), 60'000);
    EXPECT_TRUE(waitForState("1", bridgeService)) << "stopped";
    EXPECT_NE(query(bridgeService).find("win32ExitCode=0\n"), std::string::npos) << query(bridgeService);

    const Finished removed = bridge({"/Uninstall"});
    EXPECT_EQ(removed.output, "\n\nService Kelbrin MQTT uninstalled\n");
    EXPECT_EQ(removed.exitCode, 0);
    EXPECT_TRUE(waitUntilRemoved(bridgeService));
    const Finished twice = bridge({"/Uninstall"});
    EXPECT_EQ(twice.output, "\n\nFailed to uninstall service Kelbrin MQTT: not installed\n");
    EXPECT_EQ(twice.exitCode, 1);
}

// The service's settings choose its broker: it takes them only from a folder and a file that no one
// but the administrators may change (nor, under Wine, anyone but the prefix's one user, whom every
// program of the prefix runs as, the service too). Wine makes the access list from the Unix mode:
// what others may write, Everyone may change.
TEST_F(BridgeService, SettingsThatOthersMayChangeAreRefused) {
    ASSERT_TRUE(startBroker()) << "mosquitto does not start";
    const std::filesystem::path folder = std::filesystem::path(settingsFile()).parent_path();
    std::filesystem::create_directories(folder);
    std::ofstream(settingsFile()) << "host = 127.0.0.1\nport = " << brokerPort << "\nsite = wine\n";
    keepWineRunning();
    ASSERT_EQ(program("/Install").exitCode, 0);
    ASSERT_TRUE(waitForState("4")) << "the hub's service runs";
    const struct {
        mode_t folder;
        mode_t file;
        bool runs;
    } cases[] = {{0777, 0644, false}, {0755, 0666, false}, {0755, 0644, true}};
    bool installed = false;
    for (const auto& [folderMode, fileMode, runs] : cases) {
        chmod(folder.c_str(), folderMode);
        chmod(settingsFile().c_str(), fileMode);
        if (!installed) {
            ASSERT_EQ(bridge({"/Install"}).exitCode, 0);
            installed = true;
        } else {
            runToEnd(Target::current().windowsCommand({"sc", "start", bridgeService}), 60'000);
        }
        std::ostringstream modes;
        modes << std::oct << "folder " << folderMode << ", file " << fileMode;
        if (runs) {
            ASSERT_TRUE(waitForState("4", bridgeService)) << modes.str();
            std::this_thread::sleep_for(std::chrono::seconds(2));
            EXPECT_NE(query(bridgeService).find("state=4\n"), std::string::npos) << "it goes on: " << modes.str();
        } else {
            EXPECT_TRUE(waitForState("1", bridgeService)) << "it refuses and stops: " << modes.str();
        }
    }
}

// Wine makes a file's access list from its Unix mode: one that others may read lets Everyone read.
// (A list of SYSTEM and the Administrators alone, which Windows keeps, Wine cannot keep.)
TEST_F(BridgeService, APasswordThatOthersMayReadIsRefusedWithTheCommandThatFixesIt) {
    const std::string file = scratch + "/kelbrin-mqtt.conf";
    std::ofstream(file) << "host = 127.0.0.1\nusername = bridge\npassword = secret\n";
    chmod(file.c_str(), 0644);
    const Finished refused = bridge({"--config", file});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.errors.find("holds a password and other users may read it: icacls \""), std::string::npos)
        << refused.errors;
    EXPECT_NE(refused.errors.find("/inheritance:r /grant:r *S-1-5-18:F *S-1-5-32-544:F"), std::string::npos)
        << refused.errors;
    EXPECT_NE(refused.errors.find("\" /setowner *S-1-5-32-544 && icacls \""), std::string::npos) << refused.errors;
}

// The library for Windows has no TLS: settings that ask for it are refused, not served in plain text.
TEST_F(BridgeService, TlsSettingsAreRefusedNotIgnored) {
    const std::string file = scratch + "/kelbrin-mqtt.conf";
    std::ofstream(file) << "host = 127.0.0.1\nca_file = " << scratch << "/ca.pem\n";
    std::ofstream(scratch + "/ca.pem") << "not used\n";
    const Finished refused = bridge({"--config", file});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.errors.find("kelbrin-mqtt: TLS is not available in this build"), std::string::npos)
        << refused.errors;
}

}  // namespace
