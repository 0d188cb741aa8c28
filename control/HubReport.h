#pragma once
// The hub's answers to "status" and "clients", from what its relay loop shows.

#include <nlohmann/json.hpp>

#include "hub/HubView.h"

namespace control {

nlohmann::ordered_json statusReport(const HubView& view, os::Ticks now);
nlohmann::ordered_json clientsReport(const HubView& view, os::Ticks now);

}  // namespace control
