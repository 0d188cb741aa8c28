#pragma once
// The hub's answers to "status" and "clients", from what its relay loop shows.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "hub/HubView.h"

namespace control {

nlohmann::ordered_json statusReport(const HubView& view, os::Ticks now);
nlohmann::ordered_json clientsReport(const HubView& view, os::Ticks now);
// "12 clients restored, socket kept": what a hub took back from before its process started.
std::string restartText(std::uint64_t clientsRestored, bool socketKept);

}  // namespace control
