#pragma once
// kelbrin-mqtt's run: an xPL client of the local hub whose messages go to the broker, and whose
// network gets the messages of the other sites and those sent to this site through the broker.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "os/event.h"
#include "tools/mqtt/BoundedQueue.h"
#include "tools/mqtt/homeAssistant/HomeAssistant.h"
#include "tools/mqtt/homeAssistant/HubDevice.h"
#include "tools/mqtt/MqttLink.h"
#include "tools/mqtt/Publication.h"
#include "tools/mqtt/RecentTexts.h"
#include "tools/mqtt/settings.h"
#include "xpl/xplPresence.h"
#include "xpl/xplUDP.h"

class Bridge {
public:
    // wake is the event that link sets.
    Bridge(xpl::xplUDP& transport, MqttLink& link, const MqttSettings& settings, os::Event& wake,
           const os::Event& stop);
    // Until a stop request, true; false when the xPL sockets were lost and cannot be opened again
    // (the transport's fault says why). Says goodbye with hbeat.end.
    bool run();

private:
    using Clock = xpl::xplPresence::Clock;
    struct Counts {
        std::uint64_t published = 0;
        std::uint64_t injected = 0;
        std::uint64_t notSent = 0;
        std::uint64_t pastHopLimit = 0;
        std::uint64_t refused = 0;
        std::uint64_t announcementsKept = 0;
        std::uint64_t retainedDropped = 0;
    };

    void takeFromHub(xpl::xplMsg& message);
    void publish(Publication publication);
    void publishAll(std::vector<Publication> publications);
    void showHub(Clock::time_point now);
    void keepRetained(Publication publication);
    void drainQueue();
    void askForHeartbeats();
    void takeFromBroker();
    void takeSent(const std::string& payload);
    void takeCommand(const MqttLink::Received& command);
    void sendFromBroker(xpl::xplMsg* message, const std::string& topic, std::string fault);
    void relay(const std::string& payload);
    void sendOnNetwork(xpl::xplMsg& message);
    void noteSend(bool sent);
    bool isLocalAnnouncement(const xpl::xplMsg& message) const;
    void reportSummary() const;
    std::string homeAssistantSummary() const;

    xpl::xplUDP& transport;
    MqttLink& link;
    const MqttSettings& settings;
    os::Event& wake;
    const os::Event& stop;
    const std::string ownSite;
    const std::string ownSendTopic;
    xpl::xplPresence presence;
    RecentTexts injected;
    BoundedQueue<Publication> waiting;
    // The last payload of each retained topic that the broker could not take yet: only the last
    // counts for whoever subscribes. At most queue_limit topics, as anyone on the network can
    // make new ones.
    std::map<std::string, std::string> retainedWaiting;
    std::uint64_t retainedDroppedUnreported = 0;
    std::optional<HomeAssistant> homeAssistant;
    std::optional<HubDevice> hubDevice;
    Counts counts;
    // A send that fails is reported once, until one goes out again.
    bool sendFailureReported = false;
};
