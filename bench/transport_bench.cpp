// One datagram's way through the transport on the loopback address: received and parsed by
// one transport, then sent on to N others, as the hub forwards a message to N clients.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "os/socket.h"
#include "xpl/address.h"
#include "xpl/xplUDP.h"

namespace {

const std::string heartbeat =
    "xpl-stat\n{\nhop=1\nsource=acme-sensor.attic\ntarget=*\n}\nhbeat.app\n{\ninterval=5\nport=50123\n"
    "remote-ip=127.0.0.1\nversion=1.0\n}\n";

struct Transports {
    std::unique_ptr<xpl::xplUDP, void (*)(xpl::xplComms*)> hub{xpl::createUDPComms(true), xpl::destroyComms};
    std::vector<std::unique_ptr<xpl::xplUDP, void (*)(xpl::xplComms*)>> clients;

    explicit Transports(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) clients.emplace_back(xpl::createUDPComms(true), xpl::destroyComms);
    }
};

void relayOneDatagram(benchmark::State& state) {
    const auto loopback = xpl::loopbackAddress();
    Transports transports(static_cast<std::size_t>(state.range(0)));
    const os::Socket sender = os::createUdpSocket();
    for (auto _ : state) {
        os::sendDatagram(sender, heartbeat.data(), heartbeat.size(), loopback, transports.hub->getListenPort());
        xpl::xplMsg* message = transports.hub->receive(os::Waitable{}, os::infiniteWait);
        if (!message) {
            state.SkipWithError("no message received");
            break;
        }
        for (const auto& client : transports.clients) {
            transports.hub->setDestinationAddress(loopback);
            transports.hub->setDestinationPort(client->getListenPort());
            transports.hub->send(message);
        }
        message->release();

        // Each client takes its copy outside the measurement, so no queue ever fills.
        state.PauseTiming();
        for (const auto& client : transports.clients) {
            if (xpl::xplMsg* copy = client->receive(os::Waitable{}, os::infiniteWait)) copy->release();
        }
        state.ResumeTiming();
    }
    os::closeSocket(sender);
    state.SetItemsProcessed(state.iterations());
    state.counters["copies/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
}

BENCHMARK(relayOneDatagram)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
