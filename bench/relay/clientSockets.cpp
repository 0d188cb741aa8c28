/*
 * Gives each client of the run its own UDP socket and reads them all through one epoll set. The
 * constructor opens the sockets and writes their heartbeats, registerAll then waits until each
 * client has heard its own heartbeat, drain discards what that left behind, and receive hands
 * later copies to the caller. The epoll entry carries the client's index, which leads from a ready
 * socket back to its client. All clients share one set of buffers, so the bytes of a Copy hold
 * only until the next batch is read.
 */
#include "bench/relay/clientSockets.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "bench/relay/loopbackSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

// The client number in the source makes each text different, which lets registerOne recognise its
// own heartbeat by comparing the whole text.
std::string heartbeat(std::uint32_t client, std::uint16_t port) {
    // An interval of an hour: no client expires during a run.
    return "xpl-stat\n{\nhop=1\nsource=acme-bench.c" + std::to_string(client) +
           "\ntarget=*\n}\nhbeat.app\n{\ninterval=60\nport=" + std::to_string(port) +
           "\nremote-ip=127.0.0.1\nversion=1.0\n}\n";
}

Clock::time_point after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Looks through the control messages of one datagram for the kernel's time stamp and joins it into
// nanoseconds: 2 s and 5 ns give 2000000005. Without a stamp the result is 0. The stamp is copied
// out with memcpy because the control data need not be aligned for a timespec.
std::int64_t arrivalTime(msghdr& header) {
    for (cmsghdr* item = CMSG_FIRSTHDR(&header); item; item = CMSG_NXTHDR(&header, item)) {
        if (item->cmsg_level != SOL_SOCKET || item->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp{};
        std::memcpy(&stamp, CMSG_DATA(item), sizeof stamp);
        return stamp.tv_sec * 1'000'000'000LL + stamp.tv_nsec;
    }
    return 0;
}

}  // namespace

ClientSockets::ClientSockets(std::uint32_t count) {
    readiness = epoll_create1(EPOLL_CLOEXEC);
    if (readiness < 0) throw std::runtime_error("no epoll");
    for (std::uint32_t client = 0; client < count; ++client) {
        sockets.push_back(openLoopbackSocket());
        // The port can be read here because openLoopbackSocket has already bound the socket.
        heartbeats.push_back(heartbeat(client, localPort(sockets.back())));
        epoll_event interest{};
        interest.events = EPOLLIN;
        interest.data.u32 = client;
        epoll_ctl(readiness, EPOLL_CTL_ADD, sockets.back(), &interest);
    }
}

ClientSockets::~ClientSockets() {
    for (const int socket : sockets) close(socket);
    close(readiness);
}

std::uint16_t ClientSockets::port(std::uint32_t client) const { return localPort(sockets[client]); }

bool ClientSockets::registerAll(double timeoutSeconds) {
    const auto deadline = after(timeoutSeconds);
    for (std::uint32_t client = 0; client < count(); ++client) {
        // All clients share one deadline: when the first takes 2 of 60 seconds, the second has at
        // most 58 left.
        const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0 || !registerOne(client, left)) return false;
    }
    return true;
}

// Copies of other clients' heartbeats wait in the other sockets, for drain.
bool ClientSockets::registerOne(std::uint32_t client, double timeoutSeconds) {
    const auto deadline = after(timeoutSeconds);
    const std::string& announcement = heartbeats[client];
    char buffer[bufferSize];
    while (Clock::now() < deadline) {
        sendToRelay(sockets[client], announcement);
        // UDP may lose the heartbeat or its echo, so it is sent again after a second; the last
        // round ends at the deadline.
        const auto resend = std::min(deadline, after(1.0));
        for (auto now = Clock::now(); now < resend; now = Clock::now()) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(resend - now).count();
            pollfd readable{sockets[client], POLLIN, 0};
            // The cast rounds down, so 0.4 ms left would become a wait of 0 and the loop would
            // spin; the added millisecond prevents that.
            if (poll(&readable, 1, static_cast<int>(wait) + 1) != 1) continue;
            const ssize_t length = recv(sockets[client], buffer, sizeof buffer, MSG_DONTWAIT);
            // Only the exact text counts. Another client's heartbeat read here is dropped and the
            // wait goes on.
            if (length > 0 && std::string_view(buffer, static_cast<std::size_t>(length)) == announcement) return true;
        }
    }
    return false;
}

void ClientSockets::drain(int quietMilliseconds, double timeoutSeconds) {
    const auto deadline = after(timeoutSeconds);
    while (Clock::now() < deadline && receive(quietMilliseconds, [](const Copy&) {})) {
    }
}

bool ClientSockets::receive(int timeoutMilliseconds, const std::function<void(const Copy&)>& take) {
    epoll_event ready[batchSize];
    // Epoll is level-triggered here: a socket holding more datagrams than one batch of 64 is still
    // ready at the next call, so the rest is only put off.
    const int readyCount = epoll_wait(readiness, ready, static_cast<int>(batchSize), timeoutMilliseconds);
    for (int index = 0; index < readyCount; ++index) receiveBatch(ready[index].data.u32, take);
    return readyCount > 0;
}

void ClientSockets::receiveBatch(std::uint32_t client, const std::function<void(const Copy&)>& take) {
    // The headers are filled in anew for each call because recvmmsg overwrites fields such as
    // msg_controllen with what it received.
    mmsghdr headers[batchSize]{};
    iovec vectors[batchSize];
    for (std::size_t index = 0; index < batchSize; ++index) {
        vectors[index] = {buffers[index].data(), bufferSize};
        headers[index].msg_hdr.msg_iov = &vectors[index];
        headers[index].msg_hdr.msg_iovlen = 1;
        headers[index].msg_hdr.msg_control = controls[index].data();
        headers[index].msg_hdr.msg_controllen = controls[index].size();
    }
    // With nothing waiting this returns -1 and the loop below does not run.
    const int received = recvmmsg(sockets[client], headers, batchSize, MSG_DONTWAIT, nullptr);
    for (int index = 0; index < received; ++index) {
        msghdr& header = headers[index].msg_hdr;
        const std::size_t length = std::min<std::size_t>(headers[index].msg_len, bufferSize);
        take(Copy{client, std::string_view(buffers[index].data(), length), (header.msg_flags & MSG_TRUNC) != 0,
                  arrivalTime(header)});
    }
}
