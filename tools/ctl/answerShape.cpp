/*
 * Checks parsed JSON by its shape; a member is read with operator[] only after is_object and
 * contains have passed, as the constant operator[] does not check.
 */
#include "tools/ctl/answerShape.h"

#include <algorithm>

bool hasError(const nlohmann::json& answer) { return answer.is_object() && answer.contains("error"); }

bool isStatus(const nlohmann::json& answer) {
    return answer.is_object() && answer.contains("version") && answer["version"].is_string();
}

bool isClients(const nlohmann::json& answer) {
    // all_of is true for an empty list, so a hub without clients passes.
    return answer.is_array() &&
           std::all_of(answer.begin(), answer.end(), [](const nlohmann::json& client) { return client.is_object(); });
}

// Compares the whole object, so a further member makes it fail.
bool isTraceStart(const nlohmann::json& answer) { return answer == nlohmann::json{{"tracing", true}}; }

bool isTraceLine(const nlohmann::json& answer) {
    return answer.is_object() && (!answer.contains("line") || answer["line"].is_string()) &&
           (!answer.contains("lost") || answer["lost"].is_number_unsigned());
}
