// Hostile datagrams at full speed, mixed with valid messages: the fuzzer's corpus, truncated
// messages, random bytes, empty and oversized datagrams, texts full of NUL bytes. The hub stays up,
// forwards exactly what its reader accepts, and relays a valid message after the storm to everyone.

#include <chrono>
#include <filesystem>
#include <memory>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "load.h"
#include "processFigures.h"
#include "stressFixture.h"
#include "xpl/xplMsg.h"

namespace {

// Builds one shuffled list of hostile and valid datagrams and works out beforehand, with the hub's
// own message reader, which texts may come out again. Two senders then repeat the list against the
// hub while the collector compares each copy with that set. A last valid message shows that
// relaying still works. The collector has to end before its findings are checked, because its
// thread writes them.
constexpr std::size_t longestDatagram = 65507;
constexpr std::size_t longestMessage = 2047;

const std::string heartbeatText = heartbeat(50999, "127.0.0.1", "\r\n");
const std::string commandText = "xpl-cmnd\n{\nhop=1\nsource=acme-storm.test\ntarget=*\n}\nx10.basic\n{\ncommand=on\n}\n";

// Without the environment variable the corpus is empty and the storm consists of the generated
// datagrams alone. Files are read in binary so that their bytes arrive unaltered.
std::vector<std::string> corpus() {
    std::vector<std::string> files;
    const char* folder = std::getenv("KELBRIN_FUZZ_CORPUS");
    if (!folder) return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream file(entry.path(), std::ios::binary);
        files.emplace_back((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }
    return files;
}

std::string randomBytes(std::mt19937& random, std::size_t length) {
    std::string bytes(length, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Every kind of datagram the storm sends; one in five of its datagrams is a valid message.
std::vector<std::string> storm() {
    // The fixed seed makes the random bytes the same from run to run.
    std::mt19937 random(13);
    std::vector<std::string> datagrams = corpus();
    for (const std::string& message : {heartbeatText, commandText}) {
        // Takes each proper prefix, from one byte up to all but the last; the whole message is
        // left out here because it is valid.
        for (std::size_t length = 1; length < message.size(); ++length) datagrams.push_back(message.substr(0, length));
        std::string nulLaden = message;
        // Overwrites the bytes at 3, 10, 17 and so on, which keeps the length and leaves readable
        // text between the NULs.
        for (std::size_t at = 3; at < nulLaden.size(); at += 7) nulLaden[at] = '\0';
        datagrams.push_back(nulLaden);
        datagrams.push_back(message + std::string(1, '\0') + randomBytes(random, 500));
    }
    // The length runs from 1 to 2047, so none of these is refused for its size alone and the
    // reader has to judge the content.
    for (int count = 0; count < 300; ++count) datagrams.push_back(randomBytes(random, 1 + random() % longestMessage));
    datagrams.push_back("");
    datagrams.push_back(std::string(1000, '\0'));
    // The first length, 2048, is one byte past the limit. Each length must be at least that of
    // commandText, or the subtraction below would wrap around.
    for (const std::size_t length : {longestMessage + 1, std::size_t{4096}, std::size_t{30000}, longestDatagram}) {
        datagrams.push_back(randomBytes(random, length));
        datagrams.push_back(commandText + std::string(length - commandText.size(), 'x'));
    }
    const std::size_t hostile = datagrams.size();
    // A quarter of the hostile count gives one in five of the total: 400 hostile datagrams get 100
    // valid ones, 500 in all.
    for (std::size_t count = 0; count < hostile / 4; ++count) datagrams.push_back(count % 2 ? heartbeatText : commandText);
    std::shuffle(datagrams.begin(), datagrams.end(), random);
    return datagrams;
}

// What the hub sends on for a datagram: the text its reader holds, or nothing.
std::optional<std::string> forwardedText(const std::string& datagram) {
    // Size decides before the reader is asked: an empty datagram, or one of 2048 bytes or more, is
    // expected to yield no copy at all.
    if (datagram.empty() || datagram.size() > longestMessage) return std::nullopt;
    // parse receives a pointer without a length, so the added NUL ends a datagram that holds none
    // itself.
    std::string buffer = datagram + '\0';
    xpl::xplMsg* message = xpl::xplMsg::parse(buffer.data());
    if (!message) return std::nullopt;
    const char* text = nullptr;
    const std::int32_t length = message->getText(&text);
    // The bytes are copied out before the message that supplied the pointer is released.
    std::string held(text, static_cast<std::size_t>(length));
    message->release();
    return held;
}

TEST_F(StressTest, GarbageIsDroppedAndOnlyWhatTheReaderAcceptsIsForwarded) {
    const std::vector<std::string> datagrams = storm();
    const std::string after = "xpl-trig\n{\nhop=1\nsource=acme-storm.test\ntarget=*\n}\nsensor.basic\n{\ncurrent=after\n}\n";
    // The closing message is not part of the storm, so it is entered here; otherwise its own
    // copies would count as unexpected.
    std::set<std::string> forwardable{after};
    for (const std::string& datagram : datagrams) {
        if (auto text = forwardedText(datagram)) forwardable.insert(*text);
    }
    auto hub = startHub();
    ClientSockets clients(4);
    ASSERT_TRUE(clients.registerAll(60));
    clients.drain(200, 10);
    // Only the collector's thread writes these, and only the checks after it has ended read them.
    std::uint64_t unexpected = 0;
    std::string firstUnexpected;
    // Held by pointer so that the test can end the collector's thread midway, before it reads the
    // results.
    auto collector = std::make_unique<CopyCollector>(clients, [&](const Copy& copy) {
        if (forwardable.contains(std::string(copy.bytes))) return;
        if (unexpected++ == 0) firstUnexpected = copy.bytes;
    });

    const double seconds = phaseSeconds(6);
    const auto started = std::chrono::steady_clock::now();
    Senders senders(2, datagrams, seconds);
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(2.0, seconds / 4)));
    ScenarioFigures figures{"garbage", 0, 0, 0, sampleHub(*hub), {}};
    figures.datagramsSent = senders.finish();
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    figures.end = sampleHub(*hub);

    EXPECT_TRUE(collector->reachesEveryClient(after, [&] { sendOnce(after); }, 30)) << "relayed after the storm to " << collector->clientsReached() << " clients";
    figures.copiesReceived = collector->copies();
    // Destroying the collector joins its thread, after which unexpected and firstUnexpected can be
    // read without a lock. The copy count is fetched before this, while the collector still
    // exists.
    collector.reset();
    printFigures(figures);
    EXPECT_FALSE(hasEnded(hub->processId())) << "the hub stays up";
    EXPECT_EQ(unexpected, 0u) << "forwarded what the reader refuses, first: " << firstUnexpected;
    EXPECT_GT(figures.copiesReceived, 0u);
}

}  // namespace
