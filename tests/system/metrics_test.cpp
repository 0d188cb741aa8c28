// kelbrin-ctl metrics against the real hub: the status's counters and the clients in Prometheus'
// text format, the file a textfile collector reads, and the exit codes of status without a hub.

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "hubFixture.h"

namespace {

namespace fs = std::filesystem;

using MetricsTest = HubTest;

// The value on the sample's line (its name and labels as written); nothing when there is none.
std::optional<std::uint64_t> sample(const std::string& text, const std::string& series) {
    const std::string start = "\n" + series + " ";
    const std::size_t at = text.find(start);
    if (at == std::string::npos) return std::nullopt;
    return std::stoull(text.substr(at + start.size()));
}

std::string fileText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The path as the program under test names it: Wine sees the Linux files on drive Z:.
std::string programPath(const fs::path& path) {
    return Target::current().isWindows() ? "Z:" + path.string() : path.string();
}

// Every counter of the status, under its name in the metrics.
const std::pair<const char*, const char*> counterSeries[] = {
    {"datagramsReceived", "kelbrin_datagrams_received_total"},
    {"messagesRelayed", "kelbrin_messages_relayed_total"},
    {"copiesSent", "kelbrin_copies_sent_total"},
    {"copiesFailed", "kelbrin_copies_failed_total"},
    {"clientsLearned", "kelbrin_clients_learned_total"},
    {"clientsExpired", "kelbrin_clients_forgotten_total{cause=\"expired\"}"},
    {"clientsDropped", "kelbrin_clients_forgotten_total{cause=\"copy_failed\"}"},
    {"heartbeatsNotLearned.remoteIpNotLocal", "kelbrin_heartbeats_not_learned_total{cause=\"remote_ip_not_local\"}"},
    {"heartbeatsNotLearned.senderNotLocal", "kelbrin_heartbeats_not_learned_total{cause=\"sender_not_local\"}"},
    {"heartbeatsNotLearned.hubsOwnPort", "kelbrin_heartbeats_not_learned_total{cause=\"hubs_own_port\"}"},
    {"datagramsDropped.oversized", "kelbrin_datagrams_dropped_total{cause=\"oversized\"}"},
    {"datagramsDropped.unreadable", "kelbrin_datagrams_dropped_total{cause=\"unreadable\"}"},
    {"datagramsDropped.senderNotListed", "kelbrin_datagrams_dropped_total{cause=\"sender_not_listed\"}"},
    {"reconnections", "kelbrin_reconnections_total"},
    {"errorReportsIgnored", "kelbrin_error_reports_ignored_total"},
};

TEST_F(MetricsTest, TheMetricsAreTheStatusCountersAndTheClients) {
    auto hub = startHub();
    auto client = localClient();
    ASSERT_TRUE(announce(*client));
    settle({client.get()});
    ASSERT_TRUE(waitForChannel());
    const Counters before = counters();
    ASSERT_FALSE(before.empty());
    client->sendTo(std::string(3000, 'x'), "127.0.0.1", xplPort);
    client->sendTo("not an xPL message", "127.0.0.1", xplPort);
    const Counters status = countersAfter(before, {{"datagramsDropped.oversized", 1}, {"datagramsDropped.unreadable", 1}});

    const Finished metrics = ctl({"metrics"});
    ASSERT_EQ(metrics.exitCode, 0) << metrics.errors;
    const std::string& text = metrics.output;
    EXPECT_EQ(text.find('\r'), std::string::npos) << "line feeds alone, on Windows too";
    EXPECT_EQ(std::size(counterSeries), status.size()) << "every counter of the status has its series";
    for (const auto& [counter, series] : counterSeries) EXPECT_EQ(sample(text, series), status.at(counter)) << series;
    EXPECT_GE(status.at("datagramsDropped.oversized"), 1u);
    EXPECT_EQ(sample(text, "kelbrin_clients"), 1u) << text;
    EXPECT_EQ(sample(text, "kelbrin_client_info{port=\"" + std::to_string(client->port()) + "\",address=\"127.0.0.1\"}"), 1u)
        << text;
    EXPECT_EQ(sample(text, "kelbrin_build_info{version=\"" KELBRIN_VERSION "\"}"), 1u) << text;
    EXPECT_TRUE(sample(text, "kelbrin_uptime_seconds").has_value()) << text;
    EXPECT_NE(text.find("\n# TYPE kelbrin_messages_relayed_total counter\n"), std::string::npos) << text;
}

// A textfile collector reads the folder at any time: it finds the old file or the new one.
TEST_F(MetricsTest, TheOutputFileIsReplacedWhole) {
    auto hub = startHub();
    ASSERT_TRUE(waitForChannel());
    const fs::path folder = fs::path(scratch) / "textfile_inputs";
    fs::create_directory(folder);
    const fs::path file = folder / "kelbrin.prom";
    std::ofstream(file) << "kelbrin_old 1\n";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const Finished written = ctl({"metrics", "--output", programPath(file)});
        EXPECT_EQ(written.exitCode, 0) << written.errors;
        EXPECT_EQ(written.output, "");
        const std::string text = fileText(file);
        EXPECT_TRUE(text.starts_with("# HELP kelbrin_build_info ")) << text;
        EXPECT_TRUE(text.ends_with("# TYPE kelbrin_client_info gauge\n")) << text;
        EXPECT_EQ(text.find('\r'), std::string::npos);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "nothing left beside it";
    }
    const fs::path nowhere = fs::path(scratch) / "missing" / "kelbrin.prom";
    const Finished refused = ctl({"metrics", "--output", programPath(nowhere)});
    EXPECT_EQ(refused.exitCode, 4);
    EXPECT_TRUE(refused.errors.starts_with("kelbrin-ctl: cannot write " + programPath(nowhere) + ": ")) << refused.errors;
}

// A collector that runs kelbrin-ctl notices a hub that is not there as status shows it.
TEST_F(MetricsTest, WithoutAHubItExitsAsStatusDoes) {
    const Finished status = ctl({"status"});
    const fs::path file = fs::path(scratch) / "kelbrin.prom";
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"metrics"}, {"metrics", "--output", programPath(file)}}) {
        const Finished metrics = ctl(arguments);
        EXPECT_EQ(metrics.exitCode, 1) << testing::PrintToString(arguments);
        EXPECT_EQ(metrics.exitCode, status.exitCode);
        EXPECT_EQ(metrics.errors, status.errors);
        EXPECT_EQ(metrics.output, "");
    }
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
