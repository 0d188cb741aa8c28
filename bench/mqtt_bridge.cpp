// Messages per second from site A to site B through two kelbrin-mqtt bridges and a Mosquitto
// broker, and the latency of one message at a time; each site and the broker in a network
// namespace of its own, joined by veth links. Needs root.
//   mqtt_bridge --hub PATH --mqtt PATH [--messages N] [--window N] [--samples N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/relay/timing.h"
#include "tests/mqtt/brokerSites.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string numbered(const std::string& schema, int number) {
    return "xpl-trig\n{\nhop=1\nsource=acme-bench.a\ntarget=*\n}\n" + schema + "\n{\nn=" + std::to_string(number) +
           "\n}\n";
}

bool holds(const Datagram& datagram, const std::string& schema) {
    return datagram.bytes.find("}\n" + schema + "\n{") != std::string::npos;
}

bool awaitPath(const UdpClient& sender, const UdpClient& receiver) {
    for (int attempt = 0; attempt < 60; ++attempt) {
        sender.sendTo(numbered("probe.ready", attempt), "127.0.0.1", 3865);
        for (auto datagram = receiver.receive(500); datagram; datagram = receiver.receive(300)) {
            if (holds(*datagram, "probe.ready")) {
                while (receiver.receive(500)) {
                }
                return true;
            }
        }
    }
    return false;
}

// One message at a time: from the send to the kernel's arrival stamp at B.
std::vector<double> latencies(const UdpClient& sender, const UdpClient& receiver, int samples) {
    std::vector<double> milliseconds;
    for (int number = 0; number < samples; ++number) {
        const std::int64_t sent = realtimeNanoseconds();
        sender.sendTo(numbered("bench.latency", number), "127.0.0.1", 3865);
        for (auto datagram = receiver.receive(2000); datagram; datagram = receiver.receive(2000)) {
            if (holds(*datagram, "bench.latency")) {
                milliseconds.push_back(static_cast<double>(datagram->arrivalNanoseconds - sent) / 1e6);
                break;
            }
        }
    }
    return milliseconds;
}

struct Throughput {
    int delivered = 0;
    double seconds = 0;
};

// At most window messages on their way at once, so that no queue on the road overflows.
Throughput throughput(const UdpClient& sender, const UdpClient& receiver, int messages, int window) {
    Throughput result;
    int sent = 0;
    const auto start = Clock::now();
    while (result.delivered < messages) {
        while (sent < messages && sent - result.delivered < window) sender.sendTo(numbered("bench.load", sent++), "127.0.0.1", 3865);
        const auto datagram = receiver.receive(2000);
        if (!datagram) break;
        if (holds(*datagram, "bench.load")) ++result.delivered;
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}

}  // namespace

int main(int count, char** arguments) {
    std::map<std::string, std::string> options{{"--messages", "5000"}, {"--window", "50"}, {"--samples", "200"}};
    for (int at = 1; at + 1 < count; at += 2) options[arguments[at]] = arguments[at + 1];
    if (options["--hub"].empty() || options["--mqtt"].empty()) {
        std::fputs("usage: mqtt_bridge --hub PATH --mqtt PATH [--messages N] [--window N] [--samples N]\n", stderr);
        return 2;
    }
    setenv("KELBRIN_HUB", options["--hub"].c_str(), 1);
    setenv("KELBRIN_MQTT", options["--mqtt"].c_str(), 1);

    BrokerNetwork network({"A", "B"});
    Broker broker(*network.brokerSide, network.folder + "/broker");
    if (!network.ready || !broker.start()) {
        std::fputs("mqtt_bridge: cannot make the network or start mosquitto (root needed)\n", stderr);
        return 1;
    }
    for (auto& site : network.sites) site->startBridge(broker.port());
    const UdpClient sender("127.0.0.1", 0, network.sites[0]->ns.get());
    const auto receiver = network.sites[1]->monitor();
    if (!receiver) {
        std::fprintf(stderr, "mqtt_bridge: %s\n", network.sites[1]->silentHub().c_str());
        return 1;
    }
    if (!awaitPath(sender, *receiver)) {
        std::fputs("mqtt_bridge: no message reaches B\n", stderr);
        return 1;
    }

    const std::vector<double> waited = latencies(sender, *receiver, std::stoi(options["--samples"]));
    const Throughput load = throughput(sender, *receiver, std::stoi(options["--messages"]), std::stoi(options["--window"]));
    if (waited.empty() || load.delivered == 0) return 1;
    std::printf("latency A->B, one message at a time: median %.2f ms, 90th percentile %.2f ms (%zu samples)\n",
                percentile(waited, 0.5), percentile(waited, 0.9), waited.size());
    std::printf("throughput A->B: %d messages in %.2f s: %.0f messages/s (window %s)\n", load.delivered, load.seconds,
                load.delivered / load.seconds, options["--window"].c_str());
    return 0;
}
