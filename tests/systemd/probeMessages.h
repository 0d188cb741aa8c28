#pragma once
// The messages of the restart probe: one heartbeat that makes a client known, numbered messages
// that the hub relays to it, and the mark that ends them.

#include <cstdint>
#include <string>
#include <string_view>

// hbeat.app of a client at 127.0.0.1:port that is heard from again only after five minutes.
std::string heartbeatText(std::uint16_t port);
std::string numberedText(std::uint32_t sequence);
std::string endText(std::uint32_t count);

struct ProbeMessage {
    enum class Kind { other, numbered, end } kind = Kind::other;
    std::uint32_t number = 0;  // the sequence number, or the count that the end mark names
};
ProbeMessage readProbeMessage(std::string_view bytes);
