#pragma once
// The hub's status and clients, as the control channel answers them, in Prometheus' text format.

#include <nlohmann/json.hpp>
#include <string>

// Throws nlohmann::json::exception where a value the metrics need is missing or of another type.
std::string metricsText(const nlohmann::json& status, const nlohmann::json& clients);
