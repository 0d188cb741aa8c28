#pragma once
// What the running hub shows of itself to its control channel: counters, clients and the
// transport's settings. The relay thread writes it without a lock or a system call per message;
// the channel's threads read it at any time.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "hub/ClientView.h"
#include "os/clock.h"
#include "os/event.h"
#include "xpl/counter.h"

struct HubCounters {
    xpl::Counter messagesRelayed;
    xpl::Counter clientsLearned;
    xpl::Counter clientsExpired;
    xpl::Counter clientsDropped;
    // Heartbeats not learned from, by the reason.
    xpl::Counter remoteIpNotLocal;
    xpl::Counter senderNotLocal;
    xpl::Counter hubsOwnPort;
};

// The settings a transport took, and the port it listens on.
struct TransportSettings {
    std::uint32_t listenOnAddress = 0;
    std::uint32_t broadcastAddress = 0;
    bool filteringSenders = false;
    std::vector<std::uint32_t> listenToAddresses;
    std::uint16_t receivePort = 0;
};

// What the hub took back from before its process started: set once, when its first transport stands.
struct RestartReport {
    // Whether anything was handed back at all: a restart, rather than a start afresh.
    bool handedBack = false;
    std::size_t clientsRestored = 0;
    bool socketKept = false;
};

class HubView {
public:
    HubView();

    xpl::TrafficCounters traffic;
    HubCounters counters;
    ClientView clients;
    const os::Ticks startTime;

    // Once per start of the relay loop, from the relay thread; the restart report before the
    // first settings.
    void publishSettings(const TransportSettings& settings);
    void publishRestart(const RestartReport& report);
    // None before the first transport stood.
    std::optional<TransportSettings> settings() const;
    RestartReport restart() const;
    // Set once the first transport stands: its port names the control channel.
    const os::Event& transportReady() const { return ready; }

    // The relay thread tells of a change after each message; one watcher hears of it once, with
    // one system call, until it listens again.
    void noteChange() {
        if (changeHeard.load(std::memory_order_relaxed)) return;
        changeHeard.store(true, std::memory_order_relaxed);
        changed.set();
    }
    // The watcher: the event is set after the next change; listenForChange resets it.
    const os::Event& changeEvent() const { return changed; }
    void listenForChange() {
        changed.reset();
        changeHeard.store(false, std::memory_order_relaxed);
    }

private:
    mutable std::mutex settingsGuard;
    std::optional<TransportSettings> transportSettings;
    RestartReport restartReport;
    os::Event ready{false};
    std::atomic<bool> changeHeard{true};
    os::Event changed{false};
};
