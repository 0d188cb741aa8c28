// The control channel inside one process: the server reads what a busy relay thread writes, and
// answers programs at the same time. Run under ThreadSanitizer, it checks that they share safely.

#include "control/ControlServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "control/ControlClient.h"
#include "control/protocol.h"
#include "host/Logger.h"
#include "os/process.h"

namespace {

class ControlServerTest : public ::testing::Test {
protected:
    // A port of the test's own names a channel of its own, so that tests side by side never meet.
    void SetUp() override {
        port = static_cast<std::uint16_t>(50000 + os::processId() % 10000);
        folder = std::filesystem::temp_directory_path() / ("kelbrin-control-" + std::to_string(os::processId()));
#ifndef _WIN32
        setenv("KELBRIN_CONTROL", (folder / "channel").string().c_str(), 1);
#endif
        channel = os::hubChannelName(port);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // What the relay loop would publish once its transport stands.
    void transportStands(HubView& view) const {
        TransportSettings settings;
        settings.receivePort = port;
        view.publishSettings(settings);
    }

    // Connected once the server has opened its channel.
    std::unique_ptr<control::ControlClient> connect() const {
        for (int attempt = 0; attempt < 500; ++attempt) {
            os::ChannelStatus status;
            if (auto client = control::ControlClient::connect(channel, &status)) return client;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return nullptr;
    }

    std::optional<nlohmann::json> ask(const char* command) const {
        auto client = connect();
        if (!client || !client->request(command)) return std::nullopt;
        return client->nextLine(10'000);
    }

    std::uint16_t port = 0;
    std::filesystem::path folder;
    std::string channel;
    Logger logger{"KelbrinControlTest", false};
};

ClientRecord client(std::uint16_t port, os::Ticks lastHeard) {
    ClientRecord record;
    record.port = port;
    record.address = 0x0100007F;
    record.interval = 5;
    record.lastHeard = lastHeard;
    record.expiry = lastHeard + 10 * os::ticksPerMinute;
    return record;
}

// A relay thread counts, learns and refreshes clients without pause while programs ask.
TEST_F(ControlServerTest, AnswersWhileTheRelayThreadChangesWhatItShows) {
    HubView view;
    control::ControlServer server(view, logger);
    transportStands(view);
    std::atomic<bool> relaying{true};
    std::thread relay([&] {
        ClientTable table;
        for (std::uint64_t round = 0; relaying.load() && round < 10'000'000; ++round) {
            view.counters.messagesRelayed.add();
            view.traffic.copiesSent.add(2);
            const auto clientPort = static_cast<std::uint16_t>(50000 + round % 50);
            const auto [entry, isNew] = table.try_emplace(clientPort, client(clientPort, static_cast<os::Ticks>(round)));
            entry->second.lastHeard = static_cast<os::Ticks>(round);
            if (isNew) {
                view.clients.publish(table);
            } else {
                view.clients.refresh(entry->second);
            }
            view.noteChange();
        }
    });
    std::uint64_t lastRelayed = 0;
    for (int question = 0; question < 20; ++question) {
        const auto status = ask(control::statusCommand);
        ASSERT_TRUE(status);
        // Read after the relayed messages, the copies are at least those of all but the last.
        const auto relayed = (*status)["counters"]["messagesRelayed"].get<std::uint64_t>();
        EXPECT_GE((*status)["counters"]["copiesSent"].get<std::uint64_t>() + 2, 2 * relayed);
        EXPECT_GE(relayed, lastRelayed);
        lastRelayed = relayed;
        const auto clients = ask(control::clientsCommand);
        ASSERT_TRUE(clients);
        std::uint16_t previous = 0;
        for (const auto& each : *clients) {
            // A torn copy would mix the words of two clients.
            EXPECT_GT(each["port"].get<std::uint16_t>(), previous);
            previous = each["port"].get<std::uint16_t>();
            EXPECT_EQ(each["address"], "127.0.0.1");
            EXPECT_EQ(each["interval"], 5);
        }
    }
    relaying.store(false);
    relay.join();
}

// Trace lines reach every reader in order; a reader gone in the middle leaves the others served.
TEST_F(ControlServerTest, TraceLinesReachEveryReader) {
    HubView view;
    control::ControlServer server(view, logger);
    transportStands(view);
    std::unique_ptr<control::ControlClient> readers[2];
    for (auto& reader : readers) {
        reader = connect();
        ASSERT_TRUE(reader);
        ASSERT_TRUE(reader->request(control::traceCommand));
        const auto first = reader->nextLine(10'000);
        ASSERT_TRUE(first);
        EXPECT_EQ((*first)["tracing"], true);
    }
    ASSERT_TRUE(logger.isTracing());
    for (int number = 0; number < 100; ++number) logger.logTrace("line " + std::to_string(number));
    for (auto& reader : readers) {
        for (int number = 0; number < 100; ++number) {
            const auto line = reader->nextLine(10'000);
            ASSERT_TRUE(line);
            EXPECT_EQ((*line)["line"], "line " + std::to_string(number));
        }
    }
    readers[0].reset();
    readers[1].reset();
    // With no reader left, the hub stops composing its trace.
    for (int attempt = 0; attempt < 100 && logger.isTracing(); ++attempt) {
        logger.logTrace("nobody");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(logger.isTracing());
}

// A reader that takes nothing loses lines, and is told how many, while the writer never waits.
TEST_F(ControlServerTest, AReaderThatFallsBehindIsToldHowManyLinesItLost) {
    HubView view;
    control::ControlServer server(view, logger);
    transportStands(view);
    const auto reader = connect();
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->request(control::traceCommand));
    ASSERT_TRUE(reader->nextLine(10'000));
    const std::string filler(1000, 'x');
    const int written = 50'000;
    for (int number = 0; number < written; ++number) logger.logTrace(filler);
    std::uint64_t lines = 0, lost = 0;
    while (lines + lost < static_cast<std::uint64_t>(written)) {
        const auto line = reader->nextLine(10'000);
        ASSERT_TRUE(line) << lines << " lines and " << lost << " lost";
        if (line->contains("line")) ++lines;
        if (line->contains("lost")) lost += (*line)["lost"].get<std::uint64_t>();
    }
    EXPECT_GT(lost, 0u);
    EXPECT_EQ(lines + lost, static_cast<std::uint64_t>(written));
}

// The request's time holds for the whole line: a program that sends a byte now and then is cut
// off once it has run out, rather than answered.
TEST_F(ControlServerTest, ARequestSentAByteAtATimeIsCutOffAtItsTime) {
    HubView view;
    control::ControlServer server(view, logger);
    transportStands(view);
    ASSERT_TRUE(connect()) << "the channel opens";
    os::ChannelStatus status;
    const auto dripping = os::connectLocal(channel, &status);
    ASSERT_TRUE(dripping);
    const std::string request = std::string(control::statusCommand) + "\n";
    // Each pause alone is well within the time; the line ends a whole pause after it has run out.
    const auto pause = std::chrono::milliseconds(control::requestMilliseconds / (request.size() - 2));
    for (const char byte : request) {
        if (!dripping->send(std::string(1, byte))) break;
        std::this_thread::sleep_for(pause);
    }
    std::string answer;
    char buffer[4096];
    for (int read = 0; read < 100; ++read) {
        const int count = dripping->receive(buffer, sizeof buffer, 10'000);
        if (count <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(count));
    }
    EXPECT_EQ(answer, "");
}

}  // namespace
