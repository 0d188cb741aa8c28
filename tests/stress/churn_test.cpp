// Client churn: announcements from every port 1 to 65535 with interval 0, each expiring at the next
// message, then a few thousand clients held by their heartbeats. The table never holds two entries
// for one port, the hub's memory comes back after the churn, and every held client gets every message.

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "load.h"
#include "processFigures.h"
#include "stressFixture.h"

namespace {

constexpr std::uint32_t highestPort = 65535;

// The ports of the hub's table as kelbrin-ctl lists them; false when a port is listed twice.
struct TableCheck {
    std::size_t largest = 0;
    bool portsUnique = true;
    std::size_t last = 0;
};

class ChurnTest : public StressTest {
protected:
    std::uint64_t announcements = 0;

    // The ports of the hub's table, checked as they are listed.
    std::set<int> checkTable(TableCheck& check) {
        std::set<int> ports;
        const auto clients = askJson("clients");
        EXPECT_TRUE(clients) << "kelbrin-ctl answers";
        if (!clients) return ports;
        for (const auto& client : *clients) check.portsUnique = ports.insert(client["port"].get<int>()).second && check.portsUnique;
        check.last = clients->size();
        check.largest = std::max(check.largest, check.last);
        return ports;
    }

    void sendPaced(const std::vector<const std::string*>& heartbeats, std::size_t tableSize) {
        for (std::size_t sent = 0; sent < heartbeats.size(); ++sent) {
            sendOnce(*heartbeats[sent]);
            ++announcements;
            if (sent % 20 == 19) std::this_thread::sleep_for(std::chrono::milliseconds(1 + (tableSize + sent) / 50));
        }
    }

    // Announces the held clients that the table lacks from one socket, in steps that the hub keeps
    // up with (each heartbeat is copied to every client so far), until the table holds them all;
    // false when it does not within the time-out.
    bool announceHeld(const ClientSockets& clients, const std::vector<std::string>& heartbeats, TableCheck& check) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        std::set<int> known = checkTable(check);
        while (std::chrono::steady_clock::now() < deadline) {
            std::vector<const std::string*> missing;
            for (std::uint32_t client = 0; client < clients.count(); ++client) {
                if (!known.contains(clients.port(client))) missing.push_back(&heartbeats[client]);
            }
            sendPaced(missing, known.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            known = checkTable(check);
            if (check.last >= clients.count()) return true;
        }
        return false;
    }
};

std::vector<std::string> everyPortBriefly() {
    std::vector<std::string> announcements;
    for (std::uint32_t port = 1; port <= highestPort; ++port) {
        announcements.push_back(heartbeat(static_cast<std::uint16_t>(port), "127.0.0.1", "\n", "0"));
    }
    return announcements;
}

TEST_F(ChurnTest, EveryPortComesAndGoesThenThousandsAreHeld) {
    if (Target::current().isWindows()) GTEST_SKIP() << "under Wine the flood and the garbage are what is stressed";
    auto hub = startHub();
    ASSERT_TRUE(waitForChannel());
    TableCheck check;
    // The level before is that of a hub that has settled after one pass: the allocator's pools
    // (the sanitizers' above all) have grown to their working size.
    Senders(1, everyPortBriefly(), 0).finish();
    checkTable(check);
    const HubSample before = sampleHub(*hub);

    // At least one pass over every port, however long that takes.
    const auto started = std::chrono::steady_clock::now();
    Senders churn(1, everyPortBriefly(), phaseSeconds(3));
    const auto churning = [&] {
        const auto elapsed = std::chrono::steady_clock::now() - started;
        return elapsed < std::chrono::minutes(15) && (churn.sent() < highestPort || elapsed < std::chrono::duration<double>(phaseSeconds(3)));
    };
    while (churning()) {
        checkTable(check);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ScenarioFigures churned{"churn", 0, churn.stop(), 0, before, {}};
    churned.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The last announcement expires at the next message, which empties the table.
    sendOnce("xpl-cmnd\n{\nhop=1\nsource=acme-churn.test\ntarget=*\n}\nx10.basic\n{\ncommand=on\n}\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    checkTable(check);
    churned.end = sampleHub(*hub);
    printFigures(churned);
    EXPECT_GE(churned.datagramsSent, highestPort);
    EXPECT_TRUE(check.portsUnique) << "a port was listed twice";
    EXPECT_LE(check.last, 1u) << "expired announcements are gone";
    EXPECT_LE(churned.end.rssKilobytes, before.rssKilobytes * 110 / 100) << "memory came back after the churn";

    const std::uint32_t heldCount = isLongForm() ? 3000 : 500;
    ClientSockets held(heldCount);
    std::vector<std::string> heartbeats;
    for (std::uint32_t client = 0; client < heldCount; ++client) {
        heartbeats.push_back(heartbeat(held.port(client), "127.0.0.1", "\n", "1"));
    }
    CopyCollector collector(held);
    const auto holding = std::chrono::steady_clock::now();
    ScenarioFigures figures{"held clients", 0, 0, 0, sampleHub(*hub), {}};
    ASSERT_TRUE(announceHeld(held, heartbeats, check)) << check.last << " of " << heldCount << " clients held";
    std::printf("[stress held clients] %u clients held after %.1f s, %llu announcements\n", heldCount,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - holding).count(),
                static_cast<unsigned long long>(announcements));
    // Interval 1: a client lives for two minutes unless its heartbeat comes again.
    const double holdSeconds = phaseSeconds(1);
    for (auto lastBeat = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - holding < std::chrono::duration<double>(holdSeconds);) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (std::chrono::steady_clock::now() - lastBeat > std::chrono::seconds(50)) {
            std::vector<const std::string*> every;
            for (const std::string& beat : heartbeats) every.push_back(&beat);
            sendPaced(every, heartbeats.size());
            lastBeat = std::chrono::steady_clock::now();
        }
    }
    for (int number = 0; number < 5; ++number) {
        const std::string message = "xpl-trig\n{\nhop=1\nsource=acme-churn.test\ntarget=*\n}\nsensor.basic\n{\ncurrent=" +
                                    std::to_string(number) + "\n}\n";
        EXPECT_TRUE(collector.reachesEveryClient(message, [&] { sendOnce(message); }, 60)) << "message " << number;
    }
    checkTable(check);
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - holding).count();
    figures.copiesReceived = collector.copies();
    figures.datagramsSent = announcements;
    figures.end = sampleHub(*hub);
    printFigures(figures);
    EXPECT_TRUE(check.portsUnique) << "a port was listed twice";
    EXPECT_EQ(check.last, heldCount) << "every held client stays";
    EXPECT_FALSE(hasEnded(hub->processId())) << "the hub stays up";
}

}  // namespace
