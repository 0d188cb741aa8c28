// The programs of the restart bench, in one tool run inside the container:
//   restartProbe send COUNT RATE         numbered messages 1..COUNT to the hub, RATE a second, then the end mark
//   restartProbe client PORT COUNT SECONDS   one heartbeat, then the numbered messages relayed until the end
//                                        mark or SECONDS; prints what it missed, fails unless it got each once
//   restartProbe table BOOT ADDRESS PORT a well-encoded kept table of one client at ADDRESS:PORT, kept
//                                        in the boot whose identity is BOOT, on stdout
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/numberArgument.h"
#include "tests/systemd/keptTable.h"
#include "tests/systemd/numberedReceiver.h"
#include "tests/systemd/probeMessages.h"
#include "xpl/address.h"

namespace {

constexpr std::uint16_t hubPort = 3865;
constexpr std::uint32_t endMarks = 3;

os::Socket openSocket(std::uint16_t port) {
    const os::Socket socket = os::createUdpSocket();
    if (socket == os::invalidSocket || !os::bindSocket(socket, xpl::loopbackAddress(), port)) {
        std::fprintf(stderr, "restartProbe: cannot bind 127.0.0.1:%u\n", static_cast<unsigned>(port));
        return os::invalidSocket;
    }
    return socket;
}

// Room for every message at once: a client that falls behind the burst a returning hub relays from
// its kept socket must not drop any of it itself. A datagram of this size takes about 1.3 kB of it.
bool makeRoomForAll(os::Socket socket, std::uint32_t count) {
    const int bytes = static_cast<int>(std::min<std::uint32_t>(count, 100'000) * 2048);
    if (setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0) return true;
    std::perror("restartProbe: cannot enlarge the client's receive buffer");
    return false;
}

bool sendToHub(os::Socket socket, const std::string& bytes) {
    return os::sendDatagram(socket, bytes.data(), bytes.size(), xpl::loopbackAddress(), hubPort);
}

// Each message leaves at its own time, so that a late one does not make the next ones late too.
int sendNumbered(std::uint32_t count, std::uint32_t rate) {
    const os::Socket socket = openSocket(0);
    if (socket == os::invalidSocket) return 2;
    const auto start = std::chrono::steady_clock::now();
    const auto gap = std::chrono::microseconds(1'000'000 / rate);
    std::uint32_t refused = 0;
    for (std::uint32_t sequence = 1; sequence <= count; ++sequence) {
        std::this_thread::sleep_until(start + gap * sequence);
        if (!sendToHub(socket, numberedText(sequence))) ++refused;
    }
    // The mark goes more than once: a client that misses it still ends at its time limit.
    for (std::uint32_t mark = 0; mark < endMarks; ++mark) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sendToHub(socket, endText(count));
    }
    os::closeSocket(socket);
    std::printf("sent %u, refused %u\n", count - refused, refused);
    return refused == 0 ? 0 : 1;
}

int receiveNumbered(std::uint16_t port, std::uint32_t count, std::uint32_t seconds) {
    const os::Socket socket = openSocket(port);
    if (socket == os::invalidSocket) return 2;
    if (!makeRoomForAll(socket, count)) {
        os::closeSocket(socket);
        return 2;
    }
    if (!sendToHub(socket, heartbeatText(port))) {
        std::fprintf(stderr, "restartProbe: the heartbeat was refused\n");
        return 2;
    }
    NumberedReceiver receiver(count);
    const bool ended = receiver.receive(socket, std::chrono::seconds(seconds));
    os::closeSocket(socket);
    std::printf("%s%s\n", receiver.summary().c_str(), ended ? "" : " (no end mark: time limit)");
    return receiver.complete() ? 0 : 1;
}

bool number(const char* text, std::uint32_t low, std::uint32_t high, std::uint32_t& value) {
    if (readNumberArgument(text, low, high, value)) return true;
    std::fprintf(stderr, "restartProbe: %s is not a number from %u to %u\n", text, low, high);
    return false;
}

int usage() {
    std::fprintf(stderr,
                 "usage: restartProbe send COUNT RATE | client PORT COUNT SECONDS | table BOOT ADDRESS PORT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    std::uint32_t count = 0, rate = 0, port = 0, seconds = 0;
    if (arguments.size() == 3 && arguments[0] == "send") {
        if (!number(argv[2], 1, 1'000'000, count) || !number(argv[3], 1, 10'000, rate)) return 2;
        return sendNumbered(count, rate);
    }
    if (arguments.size() == 4 && arguments[0] == "client") {
        if (!number(argv[2], 1, 65535, port) || !number(argv[3], 1, 1'000'000, count) ||
            !number(argv[4], 1, 3600, seconds)) {
            return 2;
        }
        return receiveNumbered(static_cast<std::uint16_t>(port), count, seconds);
    }
    if (arguments.size() == 4 && arguments[0] == "table") {
        if (!number(argv[4], 1, 65535, port)) return 2;
        return writeKeptTable(argv[2], argv[3], static_cast<std::uint16_t>(port));
    }
    return usage();
}
