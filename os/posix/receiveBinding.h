#pragma once
// How a receive socket is bound for a ListenOn address on Linux, for the socket layer that binds
// it and for the descriptor store that takes a kept one back.

#include <cstdint>

namespace os::posix {

// Whether the descriptor is a UDP socket bound as bindReceiveSocket binds one for this address
// and port: the port on every address, tied to the address's interface (to none for any address).
bool isBoundForReceiving(int descriptor, std::uint32_t address, std::uint16_t port);

}  // namespace os::posix
