// kelbrin-ctl metrics: the hub's answers in Prometheus' text format, and the HTTP exchange that
// serves them to a scrape.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/ctl/exposition.h"
#include "tools/ctl/httpAnswer.h"
#include "tools/ctl/metrics.h"

namespace {

// The numbers under "counters" all differ from one another, so a metric that reads the wrong key
// prints a value its expected sample does not have. processId has no sample among those expected
// below: a metric made from it would raise the count of sample lines and fail the test.
const nlohmann::json hubStatus = nlohmann::json::parse(R"({
    "version": "0.11.0", "processId": 4321, "uptimeSeconds": 93784, "clients": 2,
    "counters": {"datagramsReceived": 120, "messagesRelayed": 101, "copiesSent": 190, "copiesFailed": 3,
                 "clientsLearned": 9, "clientsExpired": 4, "clientsDropped": 1,
                 "heartbeatsNotLearned": {"remoteIpNotLocal": 5, "senderNotLocal": 6, "hubsOwnPort": 7},
                 "datagramsDropped": {"oversized": 11, "unreadable": 12, "senderNotListed": 13},
                 "reconnections": 2, "errorReportsIgnored": 8}})");

// Of each client only port and address are expected in the metrics, as labels of a sample whose
// value is 1; the interval and the two times must not add samples. The tests that need a faulty
// answer change a copy, since all of them share these constants.
const nlohmann::json hubClients = nlohmann::json::parse(R"([
    {"port": 50123, "address": "127.0.0.1", "interval": 5, "secondsSinceHeartbeat": 12, "secondsUntilExpiry": 588},
    {"port": 50200, "address": "192.0.2.7", "interval": 1, "secondsSinceHeartbeat": 0, "secondsUntilExpiry": 120}])");

TEST(CtlMetrics, LabelValuesAndHelpAreEscapedAsTheFormatReadsThem) {
    // Each pair is a raw value and its escaped form. The fifth puts backslash, quote and newline
    // side by side: escaping the newline first and the backslash afterwards would double the
    // backslash just added, giving \\n where \n is expected. Tab and carriage return pass
    // unchanged.
    const std::pair<std::string, std::string> labels[] = {
        {"plain 0.11.0", "plain 0.11.0"},
        {"back\\slash", "back\\\\slash"},
        {"a \"quoted\" word", "a \\\"quoted\\\" word"},
        {"two\nlines", "two\\nlines"},
        {"\\\"\n", "\\\\\\\"\\n"},
        {"tab\tand\rreturn stay", "tab\tand\rreturn stay"},
    };
    for (const auto& [value, escaped] : labels) EXPECT_EQ(escapedLabelValue(value), escaped) << value;
    // Help text differs from a label value in one point: its quotes stay bare, because no quotes
    // surround it in the output.
    EXPECT_EQ(escapedHelp("a \"help\" with \\ and\nnewline"), "a \"help\" with \\\\ and\\nnewline");
}

TEST(CtlMetrics, AFamilyIsItsHelpItsTypeAndOneSampleALine) {
    // A sample without labels is written without braces, not with an empty pair.
    EXPECT_EQ(familyText("kelbrin_x_total", "counter", "X's.", {{{}, 7}}),
              "# HELP kelbrin_x_total X's.\n# TYPE kelbrin_x_total counter\nkelbrin_x_total 7\n");
    // An empty label value is still written, as b="". The second sample is the largest 64-bit
    // unsigned number: passed through a double it would be rounded up to 18446744073709551616, so
    // the exact digits show that it stays an integer all the way.
    EXPECT_EQ(familyText("kelbrin_y", "gauge", "Y.", {{{{"a", "1"}, {"b", "q\""}}, 1}, {{{"a", "2"}, {"b", ""}}, 18446744073709551615u}}),
              "# HELP kelbrin_y Y.\n# TYPE kelbrin_y gauge\nkelbrin_y{a=\"1\",b=\"q\\\"\"} 1\nkelbrin_y{a=\"2\",b=\"\"} 18446744073709551615\n");
    // A family without samples keeps its two header lines, as when a hub has no clients.
    EXPECT_EQ(familyText("kelbrin_z", "gauge", "None yet.", {}), "# HELP kelbrin_z None yet.\n# TYPE kelbrin_z gauge\n");
}

// Every counter of the answer comes out under its own name (and cause), each with its own value.
TEST(CtlMetrics, EveryCounterAndEveryClientHasItsSample) {
    const std::string text = metricsText(hubStatus, hubClients);
    const char* samples[] = {
        "kelbrin_build_info{version=\"0.11.0\"} 1\n",
        "kelbrin_uptime_seconds 93784\n",
        "kelbrin_datagrams_received_total 120\n",
        "kelbrin_messages_relayed_total 101\n",
        "kelbrin_datagrams_dropped_total{cause=\"oversized\"} 11\n",
        "kelbrin_datagrams_dropped_total{cause=\"unreadable\"} 12\n",
        "kelbrin_datagrams_dropped_total{cause=\"sender_not_listed\"} 13\n",
        "kelbrin_copies_sent_total 190\n",
        "kelbrin_copies_failed_total 3\n",
        "kelbrin_clients_learned_total 9\n",
        "kelbrin_clients_forgotten_total{cause=\"expired\"} 4\n",
        "kelbrin_clients_forgotten_total{cause=\"copy_failed\"} 1\n",
        "kelbrin_heartbeats_not_learned_total{cause=\"remote_ip_not_local\"} 5\n",
        "kelbrin_heartbeats_not_learned_total{cause=\"sender_not_local\"} 6\n",
        "kelbrin_heartbeats_not_learned_total{cause=\"hubs_own_port\"} 7\n",
        "kelbrin_error_reports_ignored_total 8\n",
        "kelbrin_reconnections_total 2\n",
        "kelbrin_clients 2\n",
        "kelbrin_client_info{port=\"50123\",address=\"127.0.0.1\"} 1\n",
        "kelbrin_client_info{port=\"50200\",address=\"192.0.2.7\"} 1\n",
    };
    // Counts the lines that are not # lines. start moves from one line's beginning to the next;
    // the walk relies on the text ending in a newline, for then the last find puts start at
    // text.size() and the loop ends.
    std::size_t sampleLines = 0;
    for (std::size_t start = 0; start < text.size(); start = text.find('\n', start) + 1) {
        if (text[start] != '#') ++sampleLines;
    }
    // The count works with the searches below: they show that each listed sample is there, and the
    // equal number that nothing unlisted came out as well.
    EXPECT_EQ(sampleLines, std::size(samples)) << text;
    // The newline put in front ties a sample to the start of a line, and the one at its end stops
    // "kelbrin_clients 2" from matching a value such as 20. This works for every sample because
    // the text opens with a # line.
    for (const char* sample : samples) EXPECT_NE(text.find(std::string("\n") + sample), std::string::npos) << sample << text;
    for (const char* family : {"kelbrin_messages_relayed_total counter", "kelbrin_clients gauge", "kelbrin_client_info gauge"}) {
        EXPECT_NE(text.find(std::string("\n# TYPE ") + family + "\n"), std::string::npos) << family;
    }
}

TEST(CtlMetrics, AnAnswerWithoutAValueTheMetricsNeedIsRefused) {
    // Three ways for an answer to be unusable: a key that is gone, a text where a number belongs,
    // and a number where a text belongs. Each must throw instead of giving a metric with a made-up
    // value such as 0.
    nlohmann::json noCounter = hubStatus;
    noCounter["counters"].erase("copiesFailed");
    nlohmann::json textCounter = hubStatus;
    textCounter["counters"]["datagramsDropped"]["oversized"] = "many";
    nlohmann::json numberAddress = hubClients;
    numberAddress[0]["address"] = 7;
    EXPECT_THROW(metricsText(noCounter, hubClients), nlohmann::json::exception);
    EXPECT_THROW(metricsText(textCounter, hubClients), nlohmann::json::exception);
    EXPECT_THROW(metricsText(hubStatus, numberAddress), nlohmann::json::exception);
}

// Prometheus' own checker reads what the formatter writes, awkward label values too.
TEST(CtlMetrics, PromtoolReadsTheTextWithAwkwardLabels) {
    if (std::system("promtool --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "promtool (Debian's prometheus) is not installed";
    nlohmann::json awkward = hubStatus;
    // Both label values hold quote, backslash and newline, the three characters that need
    // escaping; one left raw would break the line it stands in.
    awkward["version"] = "0.11.0 \"test\\build\"\nsecond line";
    nlohmann::json awkwardClients = hubClients;
    awkwardClients[1]["address"] = "\\\\\"\n";
    const std::filesystem::path file = std::filesystem::temp_directory_path() / ("ctlMetrics-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".prom");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // promtool opens the file.
    std::ofstream(file, std::ios::binary) << metricsText(awkward, awkwardClients);
    const int result = std::system(("promtool check metrics < " + file.string()).c_str());
    std::filesystem::remove(file);
    EXPECT_EQ(result, 0);
}

// A request head with the verdict expected for it. withBody is false for HEAD, also when the
// answer is a refusal, as the favicon case shows.
struct Judged {
    const char* head;
    int status;
    bool withBody;
};

TEST(CtlHttp, OnlyAGetOrHeadOfTheMetricsIsServed) {
    // The cases fix the borders between the statuses. A query after the path is ignored, but
    // /metricsx is another path. Another method on /metrics gives 405, another HTTP version 505. A
    // line that is not exactly method, path and version parted by single spaces gives 400, and so
    // does a path without its leading slash.
    const Judged cases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:9865\r\nAccept: text/plain\r\n\r\n", 200, true},
        {"GET /metrics HTTP/1.0\r\n\r\n", 200, true},
        {"GET /metrics?name[]=x HTTP/1.1\n\n", 200, true},
        {"HEAD /metrics HTTP/1.1\r\n\r\n", 200, false},
        {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405, true},
        {"DELETE /metrics HTTP/1.1\r\n\r\n", 405, true},
        {"GET / HTTP/1.1\r\n\r\n", 404, true},
        {"GET /metricsx HTTP/1.1\r\n\r\n", 404, true},
        {"HEAD /favicon.ico HTTP/1.1\r\n\r\n", 404, false},
        {"GET /metrics HTTP/2.0\r\n\r\n", 505, true},
        {"GET /metrics\r\n\r\n", 400, true},
        {"GET  /metrics HTTP/1.1\r\n\r\n", 400, true},
        {"GET metrics HTTP/1.1\r\n\r\n", 400, true},
        {"GET /metrics HTTP/1.1 extra\r\n\r\n", 400, true},
        {"GET /metrics HTTPS/1.1\r\n\r\n", 400, true},
        {"\r\n\r\n", 400, true},
    };
    for (const Judged& judged : cases) {
        const Verdict verdict = judgeRequest(judged.head);
        EXPECT_EQ(verdict.status, judged.status) << judged.head;
        EXPECT_EQ(verdict.withBody, judged.withBody) << judged.head;
    }
}

TEST(CtlHttp, AResponseHasItsStatusLineLengthAndTypeAndHeadHasNoBody) {
    // The length counts the body's bytes: 15 for the name, then a space, the digit and the newline
    // make 18.
    EXPECT_EQ(httpResponse(200, expositionContentType, "kelbrin_clients 0\n"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\nContent-Length: 18\r\n"
              "Connection: close\r\n\r\nkelbrin_clients 0\n");
    // The answer to HEAD still states the length 18 that the body would have had.
    EXPECT_EQ(httpResponse(200, expositionContentType, "kelbrin_clients 0\n", false),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\nContent-Length: 18\r\n"
              "Connection: close\r\n\r\n");
    // A 405 also names the allowed methods. Its body repeats the status line's code and reason
    // with a newline, 23 bytes.
    EXPECT_EQ(refusalResponse(405),
              "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 23\r\n"
              "Connection: close\r\nAllow: GET, HEAD\r\n\r\n405 Method Not Allowed\n");
    for (const int status : {400, 404, 431, 503, 505}) {
        EXPECT_TRUE(refusalResponse(status).starts_with("HTTP/1.1 " + std::to_string(status) + " ")) << status;
    }
}

// Runs the reader on a temporary file holding the bytes, and checks for every input that it took
// from the stream just what it returned.
RequestHead headOf(const std::string& bytes) {
    std::FILE* input = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), input);
    // Going back to the start is also what C requires between writing a stream and reading it.
    std::rewind(input);
    RequestHead head = readRequestHead(input);
    // ftell gives the position as the reader sees it, whatever the stream has buffered ahead. In
    // the first case below 34 of 55 bytes are read, so 21 are left, the length of the body.
    const long left = static_cast<long>(bytes.size()) - std::ftell(input);
    std::fclose(input);
    // The min keeps the unsigned subtraction from wrapping should the reader return more text than
    // it was given.
    EXPECT_EQ(left, static_cast<long>(bytes.size() - std::min(bytes.size(), head.text.size()))) << "read past the head";
    return head;
}

TEST(CtlHttp, TheHeadIsReadToItsEmptyLineAndNoFurther) {
    const RequestHead complete = headOf("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\nbody that is not read");
    EXPECT_EQ(complete.outcome, RequestHead::Outcome::complete);
    EXPECT_EQ(complete.text, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(headOf("GET /metrics HTTP/1.1\n\n").outcome, RequestHead::Outcome::complete);
    // The input ends after a whole header line but before the empty line, so the head is cut
    // short; with no byte at all it is empty instead.
    EXPECT_EQ(headOf("GET /metrics HTTP/1.1\r\nHost: x\r\n").outcome, RequestHead::Outcome::cutShort);
    EXPECT_EQ(headOf("").outcome, RequestHead::Outcome::empty);
    // The cookie alone is as long as the limit, so the head exceeds it whatever the limit is. The
    // reader stops at exactly that many bytes.
    const RequestHead tooLong = headOf("GET /metrics HTTP/1.1\r\nCookie: " + std::string(longestRequestHead, 'c') + "\r\n\r\n");
    EXPECT_EQ(tooLong.outcome, RequestHead::Outcome::tooLong);
    EXPECT_EQ(tooLong.text.size(), longestRequestHead);
}

}  // namespace
