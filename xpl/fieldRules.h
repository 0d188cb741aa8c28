#pragma once
// The rules that a message a program composes keeps. They are stricter than what the reader
// accepts (which checks lengths only), so that every reader takes such a message as it was meant.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace xpl {

inline constexpr std::size_t maxVendorLength = 8;
inline constexpr std::size_t maxDeviceLength = 8;
inline constexpr std::size_t maxInstanceLength = 16;
inline constexpr std::size_t maxSchemaPartLength = 8;
inline constexpr std::size_t maxItemNameLength = 16;
// The longest heartbeat interval in minutes: what the hub's client table holds.
inline constexpr std::uint32_t maxHeartbeatInterval = 65535;

// Each yields null when the field keeps the rules, else the rule it breaks, as a person reads it.
// Message types, addresses and schemas are lower-case; the caller lowers what a person typed.
const char* msgTypeFault(std::string_view type);
const char* sourceFault(std::string_view source);
const char* targetFault(std::string_view target);
// The schema as "class.type".
const char* schemaFault(std::string_view schema);
const char* itemNameFault(std::string_view name);
const char* valueFault(std::string_view value);
// The value of a body item, with the rules its schema sets for that name on top of valueFault's:
// a heartbeat's interval (hbeat.* and config.*) is whole minutes up to maxHeartbeatInterval.
const char* bodyValueFault(std::string_view schema, std::string_view name, std::string_view value);

// An instance name made of any text (a host name): lowered, reduced to a-z, 0-9 and "-", cut to
// maxInstanceLength; "default" when nothing is left.
std::string toInstance(std::string_view text);

}  // namespace xpl
