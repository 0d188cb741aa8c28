#pragma once
// The bridge's question to the hub of its computer over the hub's control channel: its status.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// The status answer of the hub on the user's own channel or, where none is there, on the
// service's; none with the reason when neither answers it.
std::optional<nlohmann::json> readHubStatus(std::string& fault);
