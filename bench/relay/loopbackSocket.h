#pragma once
// UDP sockets of the load tool: bound to 127.0.0.1, sending only to the relay's xPL port there.

#include <cstdint>
#include <string_view>

inline constexpr std::uint16_t xplPort = 3865;

// A socket bound to 127.0.0.1 on a free port, with the kernel's receive time of each datagram;
// throws when it cannot be made.
int openLoopbackSocket();
std::uint16_t localPort(int socket);
// False when the kernel refused the datagram.
bool sendToRelay(int socket, std::string_view bytes);
