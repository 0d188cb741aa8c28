#pragma once
// The hub's clients: the xPL applications of this computer that it currently serves.

#include <cstdint>
#include <map>

#include "os/clock.h"

struct ClientRecord {
    os::Ticks lastHeard = 0;
    os::Ticks expiry = 0;
    std::uint16_t port = 0;
    std::uint16_t interval = 0;
    std::uint32_t address = 0;  // network byte order
};

// Keyed by the client's port, so that every walk runs in ascending port order.
using ClientTable = std::map<std::uint16_t, ClientRecord>;
