#pragma once
// What Home Assistant takes as an entity's state: it drops a payload that is no UTF-8 and a state
// longer than 255 characters, and its binary sensors and switches match their payloads exactly.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tools/mqtt/homeAssistant/homeAssistantTypes.h"

// The longest state Home Assistant keeps, in characters.
inline constexpr std::size_t longestState = 255;

// The states that one reading gives an entity of the kind, in order: an input's or output's
// lower-cased, and a pulse as high then low, so that Home Assistant shows it turn on and back off.
std::vector<std::string> statesOf(const EntityKind& kind, std::string_view value);

// The value made one that Home Assistant takes: each byte that is no part of UTF-8 made U+FFFD,
// and cut at longestState characters; true when it had to be changed.
bool fitForHomeAssistant(std::string& value);
