#include "control/ControlServer.h"

#include <chrono>
#include <cstdlib>

#include "control/HubReport.h"
#include "control/channelReason.h"
#include "control/protocol.h"
#include "os/service.h"
#include "xpl/xplPresence.h"

namespace control {

namespace {

constexpr std::uint32_t traceWaitMilliseconds = 1000;
constexpr std::uint32_t statusPauseMilliseconds = 1000;

bool sendLine(os::LocalConnection& channel, const nlohmann::ordered_json& value) {
    return channel.send(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

bool sendError(os::LocalConnection& channel, const char* error) { return sendLine(channel, {{"error", error}}); }

// The request line, or empty when none came in time; an over-long one reads as too long. The time
// holds for the whole line, so that a peer sending a byte now and then cannot hold a connection.
std::string readRequest(os::LocalConnection& channel, bool& tooLong) {
    const auto deadline = xpl::xplPresence::Clock::now() + std::chrono::milliseconds(requestMilliseconds);
    std::string request;
    char buffer[longestRequest + 1];
    while (request.size() <= longestRequest) {
        const std::uint32_t left = xpl::millisecondsUntil(deadline);
        if (left == 0) return {};
        const int count = channel.receive(buffer, sizeof buffer, left);
        if (count <= 0) return {};
        request.append(buffer, static_cast<std::size_t>(count));
        const auto end = request.find('\n');
        if (end != std::string::npos && end <= longestRequest) {
            request.resize(end);
            if (!request.empty() && request.back() == '\r') request.pop_back();
            return request;
        }
    }
    tooLong = true;
    return {};
}

// "48210" as "48,210", as systemctl shows it to people.
std::string withThousands(std::uint64_t number) {
    std::string digits = std::to_string(number);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

}  // namespace

ControlServer::ControlServer(HubView& hubView, Logger& hubLogger)
    : view(hubView), logger(hubLogger), traceFeed(hubLogger) {
    channelThread = std::thread([this] { serveChannel(); });
    const char* notifySocket = std::getenv("NOTIFY_SOCKET");
    if (notifySocket && *notifySocket) statusThread = std::thread([this] { describeService(); });
}

ControlServer::~ControlServer() {
    stopping.set();
    if (statusThread.joinable()) statusThread.join();
    if (channelThread.joinable()) channelThread.join();
    {
        const std::lock_guard lock(connectionsGuard);
        for (Connection& connection : connections) {
            if (connection.channel) connection.channel->interrupt();
        }
    }
    for (Connection& connection : connections) connection.thread.join();
}

// The channel is named after the port the hub listens on, so it opens once the first transport
// stands. A channel that cannot be opened is reported once; the hub relays on without it.
void ControlServer::serveChannel() {
    const os::Waitable waitables[] = {stopping.waitable(), view.transportReady().waitable()};
    if (os::waitForAny(waitables, os::infiniteWait) != 1) return;
    const auto settings = view.settings();
    const std::string name = os::hubChannelName(settings ? settings->receivePort : 0);
    os::ChannelStatus status = os::ChannelStatus::failed;
    const auto listener = os::listenLocal(name, &status);
    if (!listener) {
        const std::string reason = channelReason(status);
        logger.logError("Unable to open the control channel " + name + (reason.empty() ? "" : ": " + reason));
        return;
    }
    acceptConnections(*listener);
}

void ControlServer::acceptConnections(os::LocalListener& listener) {
    while (auto channel = listener.accept(stopping.waitable())) {
        const std::lock_guard lock(connectionsGuard);
        reapFinished();
        os::ChannelPeer peer = channel->peer();
        if (!bounds.take(peer)) {
            sendError(*channel, busyError);
            continue;
        }
        Connection& connection = connections.emplace_back();
        connection.channel = std::move(channel);
        connection.peer = std::move(peer);
        connection.thread = std::thread([this, &connection] { serve(connection); });
    }
}

void ControlServer::reapFinished() {
    for (auto connection = connections.begin(); connection != connections.end();) {
        if (!connection->finished.load()) {
            ++connection;
            continue;
        }
        connection->thread.join();
        bounds.release(connection->peer);
        connection = connections.erase(connection);
    }
}

void ControlServer::serve(Connection& connection) {
    os::LocalConnection& channel = *connection.channel;
    if (!channel.peerMayUse()) {
        sendError(channel, refusedError);
    } else {
        bool tooLong = false;
        const std::string request = readRequest(channel, tooLong);
        if (tooLong) sendError(channel, requestTooLongError);
        if (!request.empty()) answer(channel, request);
    }
    // Closed at once, so that the program sees the end of the answer.
    const std::lock_guard lock(connectionsGuard);
    connection.channel.reset();
    connection.finished.store(true);
}

void ControlServer::answer(os::LocalConnection& channel, const std::string& request) {
    if (request == statusCommand) {
        sendLine(channel, statusReport(view, os::systemTime()));
    } else if (request == clientsCommand) {
        sendLine(channel, clientsReport(view, os::systemTime()));
    } else if (request == traceCommand) {
        streamTrace(channel);
    } else {
        sendError(channel, unknownCommandError);
    }
}

// Until the reader leaves or the hub stops. A reader that has gone shows when a line cannot be
// sent, or, while no lines come, when its end of the channel reads as closed.
void ControlServer::streamTrace(os::LocalConnection& channel) {
    TraceFeed::Subscription subscription(traceFeed);
    if (!sendLine(channel, {{"tracing", true}})) return;
    for (;;) {
        const TraceFeed::Batch batch = subscription.take(traceWaitMilliseconds);
        if (batch.lost > 0 && !sendLine(channel, {{"lost", batch.lost}})) return;
        for (const std::string& line : batch.lines) {
            if (!sendLine(channel, {{"line", line}})) return;
        }
        char ignored;
        if (batch.lines.empty() && batch.lost == 0 && channel.receive(&ignored, 1, 0) == 0) return;
        if (stopping.isSet()) return;
    }
}

// systemctl status shows how the hub fares: sent when the figures changed, at most once a second,
// and never while nothing changes, so that an idle hub makes no system call.
void ControlServer::describeService() {
    std::string described;
    view.listenForChange();
    if (!describeRestart()) return;
    for (;;) {
        const os::Waitable waitables[] = {stopping.waitable(), view.changeEvent().waitable()};
        if (os::waitForAny(waitables, os::infiniteWait) != 1) return;
        view.listenForChange();
        const std::size_t clients = view.clients.read().size();
        const std::uint64_t relayed = view.counters.messagesRelayed.read();
        const std::string text = withThousands(clients) + (clients == 1 ? " client, " : " clients, ") +
                                 withThousands(relayed) + (relayed == 1 ? " message relayed" : " messages relayed");
        if (text != described && os::describeServiceState(text)) described = text;
        if (stopping.wait(statusPauseMilliseconds)) return;
    }
}

// Said once, as the hub starts again with what it kept; the figures follow at the first change.
bool ControlServer::describeRestart() {
    const os::Waitable waitables[] = {stopping.waitable(), view.transportReady().waitable()};
    if (os::waitForAny(waitables, os::infiniteWait) != 1) return false;
    const RestartReport restart = view.restart();
    if (restart.handedBack) os::describeServiceState("restart: " + restartText(restart.clientsRestored, restart.socketKept));
    return true;
}

}  // namespace control
