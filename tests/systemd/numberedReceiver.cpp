/*
 * Counts how often each numbered message arrives on a socket. receive waits and reads datagrams in
 * batches, take parses each one and raises its counter in copies, and complete and summary judge
 * the counters afterwards. Nothing resets the counters, so a second receive would add to the
 * first.
 */
#include "tests/systemd/numberedReceiver.h"

#include <algorithm>
#include <array>

#include "os/wait.h"
#include "tests/systemd/probeMessages.h"

namespace {

constexpr std::size_t batch = 32;
constexpr std::size_t datagramCapacity = 1500;

}  // namespace

NumberedReceiver::NumberedReceiver(std::uint32_t count) : copies(count, 0) {}

bool NumberedReceiver::receive(os::Socket socket, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const os::Waitable readable = os::createSocketEvent(socket);
    std::vector<char> buffers(batch * datagramCapacity);
    std::array<os::IncomingDatagram, batch> slots{};
    // The slots point into the one buffer, slot 2 at byte 3000, so buffers must not be resized
    // while they are in use.
    for (std::size_t at = 0; at < batch; ++at) slots[at] = {buffers.data() + at * datagramCapacity, datagramCapacity};
    bool ended = false;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // left is above zero here, so the cast to unsigned cannot turn an expired limit into a
        // huge wait.
        if (os::waitForAny({&readable, 1}, static_cast<std::uint32_t>(left.count())) != 0) break;
        const int received = os::receiveDatagrams(socket, slots);
        for (int at = 0; at < received; ++at) {
            // take stands before ended in the expression, so numbered messages behind the end mark
            // in the same batch are still counted.
            if (slots[at].length > 0) ended = take({slots[at].buffer, static_cast<std::size_t>(slots[at].length)}) || ended;
        }
    }
    os::closeSocketEvent(readable);
    return ended;
}

// True at the end mark.
bool NumberedReceiver::take(std::string_view bytes) {
    const ProbeMessage message = readProbeMessage(bytes);
    if (message.kind == ProbeMessage::Kind::end) return true;
    // Number 0 would wrap number - 1, and one above the count would write past the end of copies;
    // both are ignored.
    if (message.kind == ProbeMessage::Kind::numbered && message.number >= 1 && message.number <= copies.size()) {
        ++copies[message.number - 1];
    }
    return false;
}

bool NumberedReceiver::complete() const {
    return std::all_of(copies.begin(), copies.end(), [](std::uint32_t n) { return n == 1; });
}

std::string NumberedReceiver::summary() const {
    const auto received = std::count_if(copies.begin(), copies.end(), [](std::uint32_t n) { return n > 0; });
    const auto twice = std::count_if(copies.begin(), copies.end(), [](std::uint32_t n) { return n > 1; });
    std::string text = "received " + std::to_string(received) + " of " + std::to_string(copies.size()) + ", " +
                       std::to_string(twice) + " more than once";
    const std::string missing = missingRanges();
    if (!missing.empty()) text += "; missing:" + missing;
    return text;
}

std::string NumberedReceiver::missingRanges() const {
    std::string text;
    // Counters 1,0,0,1,0 give " 2-3 5": each run of zeros is joined, and at jumps to its end. The
    // leading space separates the first range from "missing:" in summary.
    for (std::size_t at = 0; at < copies.size(); ++at) {
        if (copies[at] != 0) continue;
        std::size_t last = at;
        while (last + 1 < copies.size() && copies[last + 1] == 0) ++last;
        text += " " + std::to_string(at + 1) + (last > at ? "-" + std::to_string(last + 1) : "");
        at = last;
    }
    return text;
}
