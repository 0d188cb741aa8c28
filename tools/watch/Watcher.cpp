#include "tools/watch/Watcher.h"

#include <algorithm>
#include <cstdio>

#include "tools/watch/display.h"
#include "tools/watch/pattern.h"

namespace {

// Until the hub echoes the heartbeat, it is sent again this often, so that a hub started later
// learns the watcher at once; the warning comes after the first such wait.
constexpr std::chrono::seconds hubSearchPause{3};

}  // namespace

Watcher::Watcher(xpl::xplUDP& transportToUse, const WatchOptions& chosen, std::string ownSource, const os::Event& stopRequest)
    : transport(transportToUse), options(chosen), source(std::move(ownSource)), stop(stopRequest) {}

int Watcher::run() {
    started = Clock::now();
    nextHeartbeat = started;
    const auto deadline = options.timeoutSeconds ? started + std::chrono::seconds(*options.timeoutSeconds)
                                                 : Clock::time_point::max();
    int result = ended;
    while (!stop.isSet() && !countReached()) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            result = timedOut;
            break;
        }
        keepAnnounced(now);
        receiveUntil(std::min(nextWakeUp(), deadline));
    }
    transport.sendHeartbeat(source, static_cast<std::int32_t>(options.intervalMinutes), KELBRIN_VERSION, false, true);
    return result;
}

void Watcher::keepAnnounced(Clock::time_point now) {
    if (!hubAnswered && !warned && now >= started + hubSearchPause) {
        std::fputs("kelbrin-watch: its heartbeat has not come back: no hub is running on this computer?\n", stderr);
        // The Windows runtime buffers standard error when it is no console.
        std::fflush(stderr);
        warned = true;
    }
    if (now < nextHeartbeat) return;
    transport.sendHeartbeat(source, static_cast<std::int32_t>(options.intervalMinutes), KELBRIN_VERSION, false, false);
    nextHeartbeat = now + (hubAnswered ? std::chrono::minutes(options.intervalMinutes) : hubSearchPause);
}

Watcher::Clock::time_point Watcher::nextWakeUp() const {
    if (hubAnswered || warned) return nextHeartbeat;
    return std::min(nextHeartbeat, started + hubSearchPause);
}

// Messages are taken until the wake-up time; a datagram that is no message ends the wait early,
// and the loop around simply waits again.
void Watcher::receiveUntil(Clock::time_point wakeUp) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(wakeUp - Clock::now()).count();
    const auto timeout = static_cast<std::uint32_t>(std::clamp<std::int64_t>(left, 0, 24 * 3600 * 1000));
    xpl::xplMsg* message = transport.receive(stop.waitable(), timeout);
    if (!message) return;
    take(*message);
    message->release();
}

void Watcher::take(xpl::xplMsg& message) {
    if (isOwnHeartbeat(message)) hubAnswered = true;
    if (!passes(message)) return;
    show(message);
    ++shown;
}

bool Watcher::isOwnHeartbeat(const xpl::xplMsg& message) const {
    return message.getSource() == source && message.getSchemaClass() == "hbeat" &&
           message.getSchemaType() == "app" &&
           message.getValue("port", 0) == std::to_string(transport.getListenPort());
}

bool Watcher::passes(const xpl::xplMsg& message) const {
    const std::string schema = std::string(message.getSchemaClass()) + "." + std::string(message.getSchemaType());
    return (options.type.empty() || message.getMsgType() == options.type) &&
           (options.sourcePattern.empty() || matchesPattern(options.sourcePattern, message.getSource())) &&
           (options.schemaPattern.empty() || matchesPattern(options.schemaPattern, schema));
}

void Watcher::show(xpl::xplMsg& message) const {
    const Arrival arrival{os::systemTime(), transport.getSenderAddress()};
    if (options.output == WatchOptions::Output::raw) {
        const char* text = nullptr;
        const std::int32_t length = message.getText(&text);
        std::fwrite(text, 1, static_cast<std::size_t>(length), stdout);
    } else {
        const std::string shownText =
            options.output == WatchOptions::Output::json ? jsonLine(message, arrival) : readableBlock(message, arrival);
        std::fputs(shownText.c_str(), stdout);
    }
    std::fflush(stdout);
}
