#pragma once
// kelbrin-send's command line.

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/commandLine.h"
#include "xpl/compose.h"

// The message's parts (source empty: kelbrin-send.<host name>), and how it is sent.
struct SendOptions : xpl::MessageParts {
    // --to: where the message goes instead of the broadcast address and port 3865.
    static constexpr std::uint16_t xplPort = 3865;
    std::optional<std::uint32_t> toAddress;
    std::uint16_t toPort = xplPort;
    std::uint32_t repeat = 1;
    std::uint32_t intervalMilliseconds = 1000;
};

// Reads the arguments after the program name into options; "-" takes name=value lines from
// input. The fields are checked later.
CommandLine parseSendOptions(const std::vector<std::string>& arguments, std::istream& input, SendOptions& options);
