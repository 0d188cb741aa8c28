/*
 * Builds and runs the surroundings of the bridge tests: namespaces joined by veth pairs, a hub at
 * each site, a Mosquitto broker and the programs a test starts. BrokerNetwork makes the
 * namespaces, links and hubs first; a test then starts a Broker in brokerSide and, at a site, a
 * bridge, a watcher, a sender or a monitor. The programs' paths come from environment variables,
 * and a non-empty KELBRIN_MQTT_WINE switches the bridge's command line, environment, stop signal
 * and output reading to Wine. A Broker keeps a reference to its namespace, so it has to be
 * destroyed before the BrokerNetwork.
 */
#include "brokerSites.h"

#include "../system/consoleText.h"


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
#include <thread>

namespace {

// Some port of the namespace that nothing listens on; the namespace is the test's own.
std::uint16_t freeTcpPort(const Namespace& inside) {
    // Stays 0 when the namespace cannot be entered or the socket cannot be bound.
    std::uint16_t port = 0;
    // On Linux a network namespace belongs to the thread, so a short-lived one enters it and the
    // caller stays where it is. The join comes before port is read.
    std::thread([&] {
        if (!inside.enter()) return;
        const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        socklen_t length = sizeof local;
        // The address still holds port 0, for which the kernel picks a free port; getsockname then
        // tells which.
        if (bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
            getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            port = ntohs(local.sin_port);
        }
        close(probe);
    }).join();
    return port;
}

bool takesConnections(const Namespace& inside, std::uint16_t port) {
    bool connected = false;
    std::thread([&] {
        if (!inside.enter()) return;
        const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A refused connection returns at once on loopback, so the pace of repeated tries is set
        // by the caller's pause.
        connected = connect(probe, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        close(probe);
    }).join();
    return connected;
}

}  // namespace

// An unset variable reads as an empty string, the same as an empty one, since a std::string cannot
// be made from null.
std::string programPath(const char* variable) {
    const char* path = std::getenv(variable);
    return path ? path : "";
}

bool bridgesUnderWine() { return !programPath("KELBRIN_MQTT_WINE").empty(); }

int stopRequest() { return bridgesUnderWine() ? SIGINT : SIGTERM; }

// Under Wine the script comes first and the program is its first argument, as in wine.sh,
// kelbrin-mqtt.exe, --config, file.
std::vector<std::string> bridgeCommand(const std::vector<std::string>& arguments) {
    std::vector<std::string> commandLine;
    if (bridgesUnderWine()) commandLine.push_back(programPath("KELBRIN_MQTT_WINE"));
    commandLine.push_back(programPath("KELBRIN_MQTT"));
    commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
    return commandLine;
}

// The port is picked once, here, so a broker stopped and started again comes back on the port that
// the bridges' settings name.
Broker::Broker(const Namespace& inside, const std::string& brokerFolder, const std::string& extraSettings)
    : ns(inside), folder(brokerFolder), listenPort(freeTcpPort(inside)) {
    std::filesystem::create_directories(folder);
    // Listens on every address, because the sites come in over their links and the start probe
    // over loopback. Extra settings take the place of the anonymous line, so they must say
    // themselves who may connect. The temporary stream is closed at the end of the statement,
    // before start() reads the file.
    std::ofstream(folder + "/mosquitto.conf") << "listener " << listenPort << " 0.0.0.0\n"
                                              << "user root\npersistence true\npersistence_location " << folder << "/\n"
                                              << "log_dest stderr\nlog_type error\n"
                                              << (extraSettings.empty() ? "allow_anonymous true\n" : extraSettings);
}

Broker::~Broker() { stop(); }

// Up to 20 s: a broker that restores its persistence file on a machine busy writing (image builds
// beside the tests) has been seen to need more than 5.
bool Broker::start() {
    process = std::make_unique<HubProcess>(std::vector<std::string>{"/usr/sbin/mosquitto", "-c", folder + "/mosquitto.conf"},
                                           &ns, std::vector<std::string>{}, ErrorsTo::collected);
    for (int attempt = 0; attempt < 400; ++attempt) {
        if (takesConnections(ns, listenPort)) return true;
        usleep(50'000);
    }
    return false;
}

// Does nothing for a broker not running, so the destructor may follow an explicit stop. The
// process object goes away, and start() makes a new one on the same folder.
void Broker::stop() {
    if (!process) return;
    process->signal(SIGTERM);
    process->finish(10'000);
    process.reset();
}

// The payload goes through a file, which mosquitto_pub sends whole as one message, line ends
// included. The next call overwrites that file, which is why this one waits for the publisher to
// end.
bool Broker::publish(const std::string& topic, const std::string& payload, bool retained) const {
    const std::string file = folder + "/payload";
    std::ofstream(file, std::ios::binary) << payload;
    std::vector<std::string> commandLine{"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(listenPort),
                                         "-q", "1", "-t", topic, "-f", file};
    if (retained) commandLine.push_back("-r");
    HubProcess publisher(commandLine, &ns);
    return publisher.finish(10'000).exitCode == 0;
}

std::unique_ptr<HubProcess> Broker::subscribe(const std::string& topicFilter, int count,
                                              const std::vector<std::string>& options) const {
    std::vector<std::string> commandLine{"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(listenPort),
                                         "-q", "1", "-v", "-t", topicFilter, "-C", std::to_string(count), "-W", "30"};
    commandLine.insert(commandLine.end(), options.begin(), options.end());
    // Its "Timed out" is no news to a test that sets the time.
    return std::make_unique<HubProcess>(commandLine, &ns, std::vector<std::string>{}, ErrorsTo::collected);
}

std::vector<std::string> Site::environment() const {
    std::vector<std::string> entries{"XPL_REGISTRY=" + folder + "/registry.reg"};
    if (bridgesUnderWine()) entries.push_back("KELBRIN_WINEPREFIX=" + winePrefix());
    return entries;
}

// The build's prefix linked file by file (nothing in it is written in place but the registry), and
// the site's xPL settings in Wine's registry, both views. The registry is the one kept as the prefix
// was booted: the build's own may hold the services that a Windows test running beside installed,
// and the site's Wine would start them, a second hub on port 3865 among them.
bool Site::prepareWine() {
    const std::string wine = programPath("KELBRIN_MQTT_WINE");
    const std::string built = std::filesystem::path(wine).parent_path() / "wineprefix";
    const std::string booted = built + "-booted";
    // The first copy makes hard links, so writing to a registry file through one would change the
    // build's own. Removing the destination first breaks the link, and the site gets registry
    // files of its own.
    if (!runCommand("cp -al " + built + " " + winePrefix()) ||
        !runCommand("cp --remove-destination " + booted + "/system.reg " + booted + "/user.reg " + booted +
                    "/userdef.reg " + winePrefix() + "/")) {
        return false;
    }
    // 32-bit and 64-bit programs read separate views of this key, so it is set in both.
    for (const char* view : {"/reg:32", "/reg:64"}) {
        HubProcess setting({wine, "reg", "add", "HKLM\\SOFTWARE\\xPL", "/v", "BroadcastAddress", "/d", "127.0.0.1",
                            "/f", view},
                           ns.get(), environment());
        if (setting.finish(60'000).exitCode != 0) return false;
    }
    return true;
}

// Wine's server outlives the bridge by a few seconds, and with it the prefix's own programs.
Site::~Site() {
    // The bridge ends before its Wine server is told to go. The namespace is still there, as
    // members are destroyed after this body, and the kill needs it.
    bridge.reset();
    if (!bridgesUnderWine() || !ns) return;
    HubProcess ended({"/usr/lib/wine/wineserver", "-k"}, ns.get(), {"WINEPREFIX=" + winePrefix()});
    ended.finish(30'000);
}

std::string Site::writeSettings(std::uint16_t port, const std::string& extraLines) const {
    const std::string file = folder + "/kelbrin-mqtt.conf";
    std::ofstream(file) << "host = " << brokerAddress << "\nport = " << port << "\nsite = " << name << "\n"
                        << extraLines;
    chmod(file.c_str(), 0600);
    return file;
}

// script takes the command as one string for a shell, so the words are joined by spaces and none
// may hold a space itself. The new process is started before the one held in bridge is destroyed;
// stop a running one first.
void Site::startBridge(std::uint16_t port, const std::string& extraLines) {
    std::string command;
    for (const std::string& word : bridgeCommand({"--config", writeSettings(port, extraLines)})) {
        command += (command.empty() ? "" : " ") + word;
    }
    bridge = std::make_unique<HubProcess>(std::vector<std::string>{"/usr/bin/script", "-qfec", command, "/dev/null"},
                                          ns.get(), environment());
}

std::unique_ptr<HubProcess> Site::startWatch(const std::vector<std::string>& arguments) const {
    std::vector<std::string> commandLine{programPath("KELBRIN_WATCH")};
    commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
    return std::make_unique<HubProcess>(commandLine, ns.get(), environment(), ErrorsTo::collected);
}

Finished Site::send(const std::vector<std::string>& arguments) const {
    std::vector<std::string> commandLine{programPath("KELBRIN_SEND")};
    commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
    HubProcess process(commandLine, ns.get(), environment(), ErrorsTo::collected);
    return process.finish(30'000);
}

std::unique_ptr<UdpClient> Site::monitor() const {
    auto client = std::make_unique<UdpClient>("127.0.0.1", 0, ns.get());
    // The port in the heartbeat is the client's own, where the hub is to send what it relays.
    const std::string heartbeat = "xpl-stat\n{\nhop=1\nsource=acme-monitor.test\ntarget=*\n}\nhbeat.app\n{\ninterval=5\nport=" +
                                  std::to_string(client->port()) + "\nremote-ip=127.0.0.1\n}\n";
    bool heard = false;
    // A hundred rounds of up to 200 ms make the 20 s. The heartbeat is repeated because the hub
    // may not be listening yet.
    for (int attempt = 0; attempt < 100 && !heard; ++attempt) {
        client->sendTo(heartbeat, "127.0.0.1", 3865);
        heard = client->receive(200).has_value();
    }
    if (!heard) return nullptr;
    // Empties the queue of repeated echoes until 300 ms pass in silence, so that a test starts
    // with fresh messages; the count bounds it on a busy hub.
    for (int discarded = 0; discarded < 1000 && client->receive(300); ++discarded) {
    }
    return client;
}

BrokerNetwork::BrokerNetwork(const std::vector<std::string>& siteNames) {
    char made[] = "/tmp/kelbrin-mqtt-XXXXXX";
    // On failure folder stays empty and ready false, and the destructor then has nothing to
    // remove.
    if (!mkdtemp(made)) return;
    folder = made;
    // The process id keeps the namespace names of tests running side by side apart.
    const std::string tag = std::to_string(getpid());
    brokerSide = std::make_unique<Namespace>("kelbrin-mqb-" + tag);
    ready = true;
    for (std::size_t at = 0; at < siteNames.size(); ++at) {
        auto site = std::make_unique<Site>();
        site->name = siteNames[at];
        site->ns = std::make_unique<Namespace>("kelbrin-mq" + std::to_string(at) + "-" + tag);
        site->folder = folder + "/" + site->name;
        site->brokerAddress = "192.0.2." + std::to_string(4 * at + 1);
        std::filesystem::create_directories(site->folder);
        // xPL applications of a site reach its hub through loopback.
        std::ofstream(site->folder + "/registry.reg") << "Windows Registry Editor Version 5.00\n\n"
                                                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\xPL]\n"
                                                         "\"BroadcastAddress\"=\"127.0.0.1\"\n";
        const std::string link = "kmq" + std::to_string(at);
        const std::string& b = brokerSide->name();
        const std::string& s = site->ns->name();
        // After the first failed command the rest are skipped, for later sites too, but the sites
        // are still filled in; callers must look at ready before using them.
        ready = ready && runCommand("ip -n " + b + " link add " + link + " type veth peer name " + link + " netns " + s) &&
                runCommand("ip -n " + b + " addr add " + site->brokerAddress + "/30 dev " + link) &&
                runCommand("ip -n " + s + " addr add 192.0.2." + std::to_string(4 * at + 2) + "/30 dev " + link) &&
                runCommand("ip -n " + b + " link set " + link + " up") && runCommand("ip -n " + s + " link set " + link + " up") &&
                (!bridgesUnderWine() || site->prepareWine());
        site->hub = std::make_unique<HubProcess>(std::vector<std::string>{programPath("KELBRIN_HUB")}, site->ns.get(),
                                                 std::vector<std::string>{"XPL_REGISTRY=" + site->folder + "/registry.reg",
                                                                          "KELBRIN_CONTROL=" + site->folder + "/control/channel"});
        sites.push_back(std::move(site));
    }
}

// The processes end before their namespaces go.
BrokerNetwork::~BrokerNetwork() {
    // Bridges and hubs of all sites end first; clearing the sites then ends any Wine servers and
    // drops their namespaces, and the broker's follows.
    for (auto& site : sites) {
        site->bridge.reset();
        site->hub.reset();
    }
    sites.clear();
    brokerSide.reset();
    if (!folder.empty()) std::filesystem::remove_all(folder);
}

std::string shown(HubProcess& bridge, int timeoutMilliseconds) {
    const std::string& output = bridge.outputSoFar(timeoutMilliseconds);
    return bridgesUnderWine() ? unbrokenConsoleText(output) : output;
}

std::string shownErrors(HubProcess& bridge, int timeoutMilliseconds) {
    const std::string& errors = bridge.errorsSoFar(timeoutMilliseconds);
    return bridgesUnderWine() ? unbrokenConsoleText(errors) : errors;
}

// Searches the whole output so far, so a text printed before the call counts too. It looks at
// least once, even with a timeout of 0, and may overrun by one 100 ms wait.
bool outputShows(HubProcess& process, const std::string& text, int timeoutMilliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (shown(process, 100).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    return true;
}
