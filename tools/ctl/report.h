#pragma once
// The hub's answers as a person reads them.

#include <nlohmann/json.hpp>
#include <string>

std::string statusText(const nlohmann::json& status);
std::string clientsText(const nlohmann::json& clients);
