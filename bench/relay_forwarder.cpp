// The yardstick of the relay benchmark: the least a hub must do. It takes datagrams on the xPL
// port in batches, learns a client from any datagram holding "hbeat.app" and "port=", and sends
// the whole batch to every client, in ascending port order. It checks nothing else.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

namespace {

constexpr unsigned batchSize = 64;
constexpr std::size_t bufferSize = 2048;

void learn(std::set<std::uint16_t>& clients, std::string_view text) {
    const std::size_t port = text.find("port=");
    if (text.find("hbeat.app") == std::string_view::npos || port == std::string_view::npos) return;
    const long number = std::strtol(text.data() + port + 5, nullptr, 10);
    if (number > 0 && number < 65536 && number != 3865) clients.insert(static_cast<std::uint16_t>(number));
}

}  // namespace

int main() {
    const int hubSocket = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(3865);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(hubSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;

    static char buffers[batchSize][bufferSize];
    iovec vectors[batchSize];
    mmsghdr batch[batchSize]{};
    std::set<std::uint16_t> clients;
    // Runs until SIGTERM ends it; valgrind still writes its counts then.
    for (;;) {
        for (unsigned i = 0; i < batchSize; ++i) {
            vectors[i] = {buffers[i], bufferSize - 1};
            batch[i].msg_hdr = msghdr{};
            batch[i].msg_hdr.msg_iov = &vectors[i];
            batch[i].msg_hdr.msg_iovlen = 1;
        }
        const int received = recvmmsg(hubSocket, batch, batchSize, MSG_WAITFORONE, nullptr);
        if (received <= 0) continue;
        for (int i = 0; i < received; ++i) {
            vectors[i].iov_len = batch[i].msg_len;
            learn(clients, std::string_view(buffers[i], batch[i].msg_len));
        }
        for (const std::uint16_t port : clients) {
            address.sin_port = htons(port);
            for (int i = 0; i < received; ++i) {
                batch[i].msg_hdr.msg_name = &address;
                batch[i].msg_hdr.msg_namelen = sizeof address;
            }
            sendmmsg(hubSocket, batch, static_cast<unsigned>(received), 0);
        }
    }
}
