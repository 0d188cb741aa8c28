#pragma once
// What a client of the restart bench receives: which of the numbered messages came, and how often.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "os/socket.h"

class NumberedReceiver {
public:
    explicit NumberedReceiver(std::uint32_t count);

    // Takes the relayed messages from the socket until the end mark or the time limit; true at
    // the end mark.
    bool receive(os::Socket socket, std::chrono::seconds limit);
    // Each message exactly once.
    bool complete() const;
    // "received 998 of 1000, 0 twice; missing: 301-302", for the test's log.
    std::string summary() const;

private:
    bool take(std::string_view bytes);
    std::string missingRanges() const;

    std::vector<std::uint32_t> copies;  // index: sequence number - 1
};
