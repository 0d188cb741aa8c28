#pragma once
// The hub's side of the control channel: a thread that serves the channel once the hub's port is
// known, a thread for each connection, and under systemd a thread that keeps the service's status
// line up to date. None of them touches the relay loop; they read what its HubView shows.

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "control/ConnectionBounds.h"
#include "control/TraceFeed.h"
#include "hub/HubView.h"
#include "os/event.h"
#include "os/localChannel.h"

namespace control {

class ControlServer {
public:
    ControlServer(HubView& view, Logger& logger);
    // Stops every thread: ends each connection and waits for them.
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

private:
    struct Connection {
        std::unique_ptr<os::LocalConnection> channel;
        os::ChannelPeer peer;
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    void serveChannel();
    void acceptConnections(os::LocalListener& listener);
    void serve(Connection& connection);
    void answer(os::LocalConnection& channel, const std::string& request);
    void streamTrace(os::LocalConnection& channel);
    void reapFinished();
    void describeService();
    bool describeRestart();

    HubView& view;
    Logger& logger;
    TraceFeed traceFeed;
    os::Event stopping{false};
    std::mutex connectionsGuard;
    // Connections beyond their bounds are told so and closed.
    ConnectionBounds bounds;
    std::list<Connection> connections;
    std::thread channelThread;
    std::thread statusThread;
};

}  // namespace control
