#pragma once
// kelbrin-mqtt's client of the broker, through libmosquitto: QoS 1, a persistent session under a
// stable client id, keep-alive, and a thread of its own that reconnects with a growing pause.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/event.h"
#include "tools/mqtt/BoundedQueue.h"
#include "tools/mqtt/settings.h"

struct mosquitto;
struct mosquitto_message;

class MqttLink {
public:
    struct Received {
        std::string topic;
        std::string payload;
        // Kept by the broker from before the subscription, not published since.
        bool retained = false;
    };

    // wake is set whenever a message arrives or a connection is made.
    MqttLink(const MqttSettings& settings, os::Event& wake);
    ~MqttLink();
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    // Makes the client and starts connecting; false with the reason when the settings cannot
    // serve (TLS files that cannot be used, for one).
    bool start(std::string& error);
    // Disconnects and ends the thread.
    void stop();
    bool isConnected() const { return connected.load(std::memory_order_acquire); }
    // Hands one message to the client at QoS 1; false when it did not take it (no connection).
    bool publish(const std::string& topic, const std::string& payload, bool retained = false);
    // What arrived since the last call, oldest first.
    std::vector<Received> takeReceived();
    // Messages lost because the bridge did not take them in time, since the last call.
    std::uint64_t takeReceivedDropped();

private:
    static void onConnect(mosquitto* client, void* link, int result);
    static void onMessage(mosquitto* client, void* link, const mosquitto_message* message);
    bool applySettings(std::string& error);
    bool setLastWill(std::string& error);
    void subscribe();
    bool canReadTlsFiles(std::string& error) const;
    void run();
    int serveConnection();
    void answered(int result);
    void reportUnreachable(int result);
    void reportLost();

    const MqttSettings& settings;
    // With Home Assistant: online while connected, and the broker's last will offline.
    const std::string statusTopic;
    os::Event& wake;
    os::Event stopping{false};
    mosquitto* client = nullptr;
    std::thread thread;
    std::atomic<bool> connected{false};
    // Owned by the link's thread.
    std::uint32_t pauseMilliseconds;
    bool refusalReported = false;
    bool unreachableReported = false;
    std::chrono::steady_clock::time_point connectedAt;
    int briefConnections = 0;
    bool takeoverReported = false;

    std::mutex receivedLock;
    BoundedQueue<Received> received;
};
