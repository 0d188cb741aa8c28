#pragma once
// The shapes of the hub's answers that kelbrin-ctl relies on. Whatever else comes over the channel
// is a bad answer, said as such: kelbrin-ctl never takes a value's type on trust.

#include <nlohmann/json.hpp>

// An object that holds "error": the hub refused the request.
bool hasError(const nlohmann::json& answer);
// The status: an object with the hub's version as text.
bool isStatus(const nlohmann::json& answer);
// The clients: a list of objects.
bool isClients(const nlohmann::json& answer);
// The first line of a trace: {"tracing": true}.
bool isTraceStart(const nlohmann::json& answer);
// A line of a trace: an object whose "line" is text and whose "lost" is a count, where it has them.
bool isTraceLine(const nlohmann::json& answer);
