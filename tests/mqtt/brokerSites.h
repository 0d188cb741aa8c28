#pragma once
// A real Mosquitto broker in a network namespace of the test's own, and xPL sites joined to it by
// veth links, each site a namespace with its own hub, kelbrin-mqtt and kelbrin-watch.

#include <memory>
#include <string>
#include <vector>

#include "../system/hubProcess.h"
#include "../system/network.h"

// The programs under test, from the environment that CMake gives the test.
std::string programPath(const char* variable);

class Broker {
public:
    // Runs in the namespace on a free port, with its settings and its stored sessions in folder;
    // extraSettings are added to its settings file.
    Broker(const Namespace& inside, const std::string& folder, const std::string& extraSettings = "");
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    // Starts it and waits until it takes connections; false when it does not within seconds.
    bool start();
    // Stops it as a service manager would, so that it stores its sessions.
    void stop();
    std::uint16_t port() const { return listenPort; }
    // Publishes one payload at QoS 1 through mosquitto_pub, retained when asked; true when it was taken.
    bool publish(const std::string& topic, const std::string& payload, bool retained = false) const;
    // Starts a subscriber that prints "topic payload" lines for count messages; options are
    // mosquitto_sub's, a later one overriding an earlier.
    std::unique_ptr<HubProcess> subscribe(const std::string& topicFilter, int count,
                                          const std::vector<std::string>& options = {}) const;

private:
    const Namespace& ns;
    std::string folder;
    std::uint16_t listenPort = 0;
    std::unique_ptr<HubProcess> process;
};

struct Site {
    ~Site();
    std::string name;
    std::unique_ptr<Namespace> ns;
    std::string folder;
    std::string brokerAddress;  // the broker's end of the site's link
    std::unique_ptr<HubProcess> hub;
    std::unique_ptr<HubProcess> bridge;

    std::vector<std::string> environment() const;
    // Writes the bridge's settings file (mode 0600) with these lines after host, port and site.
    std::string writeSettings(std::uint16_t port, const std::string& extraLines) const;
    // kelbrin-mqtt under a pseudo-terminal, so that its events reach its output as well as syslog.
    void startBridge(std::uint16_t port, const std::string& extraLines = "");
    std::unique_ptr<HubProcess> startWatch(const std::vector<std::string>& arguments) const;
    Finished send(const std::vector<std::string>& arguments) const;
    // An xPL client of the site's hub that the hub has learned: it sees every message there. None
    // when the hub does not echo its heartbeat within 20 s.
    std::unique_ptr<UdpClient> monitor() const;
    std::string silentHub() const { return "the hub at site " + name + " does not echo a heartbeat"; }

    // With KELBRIN_MQTT_WINE, the bridge is kelbrin-mqtt.exe under Wine, in a prefix of the site's
    // own: Wine's sockets are its server's, so the server must run in the site's namespace.
    bool prepareWine();
    std::string winePrefix() const { return folder + "/wineprefix"; }
};

// Whether the bridges under test are Windows programs (KELBRIN_MQTT_WINE names wine.sh).
bool bridgesUnderWine();
// The signal that asks the bridge under test to stop: SIGTERM, as systemd sends it; for
// kelbrin-mqtt.exe SIGINT, which Wine hands to the program as the console's Ctrl-C (Wine ends a
// program at SIGTERM at once, as Windows has no such request).
int stopRequest();
// The command line that runs the bridge under test with these arguments, under Wine where it is
// kelbrin-mqtt.exe (in the prefix that a site's environment names).
std::vector<std::string> bridgeCommand(const std::vector<std::string>& arguments);

// The broker's namespace and the sites', the site i linked to the broker by 192.0.2.(4i+1) on the
// broker's side and 192.0.2.(4i+2) on its own.
class BrokerNetwork {
public:
    explicit BrokerNetwork(const std::vector<std::string>& siteNames);
    ~BrokerNetwork();

    bool ready = false;
    std::string folder;
    std::unique_ptr<Namespace> brokerSide;
    std::vector<std::unique_ptr<Site>> sites;
};

// What a bridge started on a terminal has said so far, waiting at most the time given for more:
// its standard output (under script) or its standard error; as Wine's console draws it, without
// the drawing and the line ends, for kelbrin-mqtt.exe.
std::string shown(HubProcess& bridge, int timeoutMilliseconds);
std::string shownErrors(HubProcess& bridge, int timeoutMilliseconds);
// Waits until a bridge's output holds the text, for at most the time given.
bool outputShows(HubProcess& process, const std::string& text, int timeoutMilliseconds);
