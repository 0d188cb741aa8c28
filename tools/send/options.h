#pragma once
// kelbrin-send's command line.

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "xpl/compose.h"

// The message's parts (source empty: kelbrin-send.<host name>), and how it is sent.
struct SendOptions : xpl::MessageParts {
    // --to: where the message goes instead of the broadcast address and port 3865.
    std::optional<std::uint32_t> toAddress;
    std::uint16_t toPort = 3865;
    std::uint32_t repeat = 1;
    std::uint32_t intervalMilliseconds = 1000;
};

// Reads the arguments after the program name; "-" takes name=value lines from input. False with
// a one-line reason in error when they cannot be read; the fields are checked later.
bool parseSendOptions(const std::vector<std::string>& arguments, std::istream& input, SendOptions& options,
                      std::string& error);
