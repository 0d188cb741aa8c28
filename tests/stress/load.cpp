/*
 * Sends and receives the load on threads of its own. Sender threads share one read-only list and
 * add to one atomic count, which is final once they are joined. The collector's worker takes
 * copies from the clients, while the test's thread sets the awaited text and polls the marks; a
 * mutex guards both. Destroying either object ends and joins its threads.
 */
#include "load.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench/relay/loopbackSocket.h"

namespace {

sockaddr_in hubAddress(const std::string& address) {
    sockaddr_in hub{};
    hub.sin_family = AF_INET;
    hub.sin_port = htons(xplPort);
    inet_pton(AF_INET, address.c_str(), &hub.sin_addr);
    return hub;
}

}  // namespace

// The list must not be empty, since send reads its first entry at once and takes indexes modulo
// its size. The deadline is set before any thread starts, so all threads share it.
Senders::Senders(unsigned threadCount, std::vector<std::string> datagrams, double seconds, const std::string& address)
    : list(std::move(datagrams)),
      to(address),
      deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000))) {
    for (unsigned thread = 0; thread < threadCount; ++thread) threads.emplace_back([this] { send(openLoopbackSocket()); });
}

Senders::~Senders() { stop(); }

// The flag is tested before each datagram, so this cuts a pass short, whereas the deadline lets a
// pass run to its end.
std::uint64_t Senders::stop() {
    stopping = true;
    return finish();
}

std::uint64_t Senders::finish() {
    for (auto& thread : threads) {
        // The check allows repeated calls: the destructor comes through here again after a test
        // has called finish or stop.
        if (thread.joinable()) thread.join();
    }
    return count;
}

// Whole passes over the list: the time is looked at only where one begins. Datagrams the kernel
// refuses (no route) are not counted.
void Senders::send(int socket) {
    const sockaddr_in hub = hubAddress(to);
    for (std::size_t next = 0; !stopping; next = (next + 1) % list.size()) {
        if (next == 0 && std::chrono::steady_clock::now() >= deadline) break;
        const std::string& datagram = list[next];
        if (sendto(socket, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&hub), sizeof hub) >= 0) {
            ++count;
        }
    }
    close(socket);
}

CopyCollector::CopyCollector(ClientSockets& clientSockets, std::function<void(const Copy&)> inspect)
    : clients(clientSockets), inspectCopy(std::move(inspect)), arrived(clientSockets.count(), false) {
    worker = std::thread([this] { collect(); });
}

CopyCollector::~CopyCollector() {
    stopping = true;
    worker.join();
}

void CopyCollector::collect() {
    while (!stopping) clients.receive(100, [this](const Copy& copy) { take(copy); });
}

void CopyCollector::take(const Copy& copy) {
    ++count;
    // Runs on the worker thread and outside the lock, so a slow inspection does not hold up the
    // thread that polls the marks.
    if (inspectCopy) inspectCopy(copy);
    std::lock_guard lock(awaitedLock);
    // An empty awaited text means nothing is awaited yet, so an empty copy marks no client.
    if (!awaited.empty() && copy.bytes == awaited) arrived[copy.client] = true;
}

std::size_t CopyCollector::clientsReached() {
    std::lock_guard lock(awaitedLock);
    return static_cast<std::size_t>(std::count(arrived.begin(), arrived.end(), true));
}

bool CopyCollector::everyClientHasIt() {
    std::lock_guard lock(awaitedLock);
    return std::all_of(arrived.begin(), arrived.end(), [](bool has) { return has; });
}

bool CopyCollector::reachesEveryClient(const std::string& text, const std::function<void()>& send, double timeoutSeconds) {
    {
        // Text and marks change under one lock; otherwise a copy of the new text could be marked
        // and then wiped.
        std::lock_guard lock(awaitedLock);
        awaited = text;
        arrived.assign(arrived.size(), false);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        send();
        // Waits up to 100 times 10 ms before sending again. The deadline is checked only between
        // sends, so a 30 s time-out can last about 31 s.
        for (int wait = 0; wait < 100 && !everyClientHasIt(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (everyClientHasIt()) return true;
    }
    return false;
}

void sendOnce(const std::string& bytes, const std::string& address) {
    const int socket = openLoopbackSocket();
    const sockaddr_in hub = hubAddress(address);
    sendto(socket, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&hub), sizeof hub);
    close(socket);
}
