/*
 * Drives numbered messages through the relay in one loop and judges each copy that comes back.
 * run() sends into free slots, expires overdue ones, then waits for datagrams, which reach take()
 * through a callback. sendDue takes a slot from freeSlots, and complete or expire puts it back, so
 * when freeSlots is as long as slots nothing is in flight. Counts go straight into the caller's
 * RunResult; latencies are gathered aside and condensed by summarize at the end.
 */
#include "bench/relay/traffic.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <unordered_set>
#include <vector>

#include "bench/relay/loopbackSocket.h"
#include "bench/relay/numberedMessage.h"
#include "bench/relay/timing.h"

namespace {

using Clock = std::chrono::steady_clock;

// One message in flight. Slot s carries the messages s, s + W, s + 2W, ..., so a copy's sequence
// number names its slot.
struct Slot {
    bool busy = false;
    std::uint64_t sequence = 0;
    // Starts at the slot's index and grows by the window, so a number of this slot is below it
    // exactly when it has been sent.
    std::uint64_t nextSequence = 0;
    std::string text;
    // Two clocks: this one matches the kernel's receive stamps, while sentAt is steady, so that a
    // clock adjustment cannot upset time-outs.
    std::int64_t sentNanoseconds = 0;
    Clock::time_point sentAt;
    std::vector<bool> received;  // by client
    std::uint32_t receivedCount = 0;
    std::int64_t lastArrivalNanoseconds = 0;
};

Clock::duration seconds(double count) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(count));
}

class Traffic {
public:
    Traffic(ClientSockets& clientSockets, const LoadOptions& loadOptions, RunResult& runResult);
    ~Traffic();
    Traffic(const Traffic&) = delete;
    Traffic& operator=(const Traffic&) = delete;
    void run();

private:
    bool maySend(Clock::time_point now) const;
    void sendDue(Clock::time_point now);
    void send(Slot& slot);
    void expire(Clock::time_point now);
    int waitMilliseconds(Clock::time_point now) const;
    void take(const Copy& copy);
    void takeInFlight(Slot& slot, const Copy& copy);
    void complete(Slot& slot);
    void summarize(Clock::time_point end);

    ClientSockets& clients;
    const LoadOptions& options;
    RunResult& result;
    const int sender;
    std::vector<Slot> slots;
    std::vector<std::uint32_t> freeSlots;
    std::unordered_set<std::uint64_t> timedOut;
    std::vector<double> latencies;  // nanoseconds, of each complete message
    // Members initialise in declaration order: options must precede these, and start must precede
    // the times derived from it.
    const Clock::time_point start = Clock::now();
    const Clock::time_point sendingEnds = start + seconds(options.seconds);
    const Clock::time_point giveUp = start + seconds(options.maximumSeconds);
    const Clock::duration lossTimeout = std::chrono::milliseconds(options.lossTimeoutMilliseconds);
    Clock::time_point nextDue = start;
    Clock::time_point nextExpiryCheck = start;
};

Traffic::Traffic(ClientSockets& clientSockets, const LoadOptions& loadOptions, RunResult& runResult)
    : clients(clientSockets), options(loadOptions), result(runResult), sender(openLoopbackSocket()),
      slots(loadOptions.window) {
    // Pushed from the highest index down, so that sendDue, taking from the back, begins with slot
    // 0 and message 0.
    for (std::uint32_t index = options.window; index-- > 0;) {
        slots[index].nextSequence = index;
        slots[index].received.assign(clients.count(), false);
        freeSlots.push_back(index);
    }
}

Traffic::~Traffic() { close(sender); }

void Traffic::run() {
    const auto takeCopy = [this](const Copy& copy) { take(copy); };
    for (auto now = Clock::now();; now = Clock::now()) {
        if (now >= giveUp) {
            std::snprintf(result.failure, sizeof result.failure, "the traffic ran past %g s", options.maximumSeconds);
            break;
        }
        sendDue(now);
        if (now >= nextExpiryCheck) expire(now);
        // Comes after expire, which may just have freed the last slot; nothing left to send and
        // every slot free ends the run.
        if (!maySend(now) && freeSlots.size() == slots.size()) {
            result.finished = true;
            break;
        }
        clients.receive(waitMilliseconds(now), takeCopy);
    }
    summarize(Clock::now());
}

bool Traffic::maySend(Clock::time_point now) const {
    return options.messages > 0 ? result.messagesSent < options.messages : now < sendingEnds;
}

// The closed loop fills every free slot; the open loop sends when the next message is due.
void Traffic::sendDue(Clock::time_point now) {
    const auto period = options.rate > 0 ? seconds(1.0 / options.rate) : Clock::duration::zero();
    while (!freeSlots.empty() && maySend(now) && now >= nextDue) {
        Slot& slot = slots[freeSlots.back()];
        freeSlots.pop_back();
        send(slot);
        // Counted from the due time, not from now: at 1000 messages/s a stall of 5 ms is made up
        // by about five sends in a row, as far as slots are free.
        nextDue += period;
    }
}

void Traffic::send(Slot& slot) {
    slot.busy = true;
    slot.sequence = slot.nextSequence;
    slot.nextSequence += options.window;
    slot.receivedCount = 0;
    slot.lastArrivalNanoseconds = 0;
    std::fill(slot.received.begin(), slot.received.end(), false);
    slot.sentAt = Clock::now();
    slot.sentNanoseconds = realtimeNanoseconds();
    slot.text = numberedMessage(slot.sequence, slot.sentNanoseconds);
    ++result.messagesSent;
    result.copiesExpected += clients.count();
    // A refused send leaves the message to time out, counted as lost.
    sendToRelay(sender, slot.text);
}

void Traffic::expire(Clock::time_point now) {
    nextExpiryCheck = now + std::chrono::milliseconds(10);
    for (std::uint32_t index = 0; index < slots.size(); ++index) {
        Slot& slot = slots[index];
        if (!slot.busy || now - slot.sentAt < lossTimeout) continue;
        // Corrupted copies are in receivedCount, so they are not lost as well: 7 of 10 clients
        // served makes 3 lost.
        result.copiesLost += clients.count() - slot.receivedCount;
        timedOut.insert(slot.sequence);
        slot.busy = false;
        freeSlots.push_back(index);
    }
}

// Until the next message is due in the open loop; a short wait otherwise, so that time-outs are
// noticed while nothing arrives.
int Traffic::waitMilliseconds(Clock::time_point now) const {
    if (options.rate <= 0) return 10;
    // Overdue with no free slot: only a copy or a time-out can release one, so waiting beats
    // spinning.
    if (nextDue <= now) return freeSlots.empty() ? 10 : 0;
    const auto untilDue = std::chrono::duration_cast<std::chrono::milliseconds>(nextDue - now).count();
    return static_cast<int>(std::min<long long>(untilDue, 10));
}

void Traffic::take(const Copy& copy) {
    std::uint64_t sequence = 0;
    if (!readSequence(copy.bytes, sequence)) {
        ++result.datagramsForeign;
        return;
    }
    // With a window of 4, number 9 belongs to slot 1; the remainder keeps any number read within
    // the vector.
    Slot& slot = slots[sequence % options.window];
    // The order of these tests matters: a timed-out number is also below nextSequence and would
    // count as a duplicate if that were asked first.
    if (slot.busy && slot.sequence == sequence) {
        takeInFlight(slot, copy);
    } else if (timedOut.count(sequence) != 0) {
        ++result.copiesLate;
    } else if (sequence < slot.nextSequence) {
        ++result.copiesDuplicated;
    } else {
        ++result.datagramsForeign;
    }
}

void Traffic::takeInFlight(Slot& slot, const Copy& copy) {
    if (slot.received[copy.client]) {
        ++result.copiesDuplicated;
        return;
    }
    // Set before the bytes are compared, so a corrupted copy still counts towards completing the
    // message.
    slot.received[copy.client] = true;
    ++slot.receivedCount;
    if (copy.truncated || copy.bytes != slot.text) {
        ++result.copiesCorrupted;
    } else {
        ++result.copiesReceived;
    }
    slot.lastArrivalNanoseconds = std::max(slot.lastArrivalNanoseconds, copy.arrivalNanoseconds);
    if (slot.receivedCount == clients.count()) complete(slot);
}

void Traffic::complete(Slot& slot) {
    latencies.push_back(static_cast<double>(slot.lastArrivalNanoseconds - slot.sentNanoseconds));
    slot.busy = false;
    // The index comes from the address, so slot must be an element of slots, which keeps its size
    // after construction.
    freeSlots.push_back(static_cast<std::uint32_t>(&slot - slots.data()));
}

void Traffic::summarize(Clock::time_point end) {
    // Includes the wait for the last copies and time-outs, so lost messages can lower the rate.
    result.elapsedSeconds = std::chrono::duration<double>(end - start).count();
    if (result.elapsedSeconds > 0) result.copiesPerSecond = static_cast<double>(result.copiesReceived) / result.elapsedSeconds;
    result.latencyMedianMicroseconds = percentile(latencies, 0.5) / 1000;
    result.latencyP99Microseconds = percentile(latencies, 0.99) / 1000;
}

}  // namespace

void runTraffic(ClientSockets& clients, const LoadOptions& options, RunResult& result) {
    Traffic traffic(clients, options, result);
    traffic.run();
}
