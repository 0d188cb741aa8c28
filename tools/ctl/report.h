#pragma once
// The hub's answers as a person reads them.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "os/clock.h"

std::string statusText(const nlohmann::json& status);
std::string clientsText(const nlohmann::json& clients);

// A trace line for the terminal, each of its lines after the time stamp and a space. The hub
// traces the messages it relays as their bytes came from the network: every line of it is
// escaped as kelbrin-watch escapes, and only its line feeds stay.
std::string traceText(std::string_view line, std::string_view stamp);

// The local time of day with milliseconds, 17:45:02.123: when kelbrin-ctl got a trace line.
std::string localTimeOfDay(os::Ticks time);
