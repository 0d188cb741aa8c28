#include "bench/relay/loopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

int openLoopbackSocket() {
    const int descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) throw std::runtime_error("no socket");
    const int on = 1;
    // Makes the kernel attach an SCM_TIMESTAMPNS control message to each datagram, which
    // arrivalTime in clientSockets.cpp reads.
    setsockopt(descriptor, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    // Room for a wide window of copies, so that a slow reader here never drops what the relay sent.
    const int receiveBufferBytes = 4 << 20;
    // The FORCE variant may exceed the system's rmem_max limit but needs CAP_NET_ADMIN; the
    // request is for 4 MiB.
    setsockopt(descriptor, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBufferBytes, sizeof receiveBufferBytes);
    // Port 0 lets the kernel pick a free port, so many clients can share the one address.
    const sockaddr_in local = loopbackAddress(0);
    if (bind(descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // The descriptor is a plain int that nothing else owns yet, so it must be closed before
        // the throw.
        close(descriptor);
        throw std::runtime_error("cannot bind a socket on 127.0.0.1");
    }
    return descriptor;
}

std::uint16_t localPort(int socket) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
}

bool sendToRelay(int socket, std::string_view bytes) {
    const sockaddr_in relay = loopbackAddress(xplPort);
    const ssize_t sent =
        sendto(socket, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&relay), sizeof relay);
    return sent == static_cast<ssize_t>(bytes.size());
}
