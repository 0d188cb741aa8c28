#pragma once
// What the hub and kelbrin-ctl say over the control channel: one request line from the program,
// answered by the hub with JSON, one value a line: the status or the clients as one object and
// then the end of the connection, or for the trace a line object for each trace line and a lost
// object where lines were lost, until the program leaves.

#include <cstddef>
#include <cstdint>

namespace control {

inline constexpr const char* statusCommand = "status";
inline constexpr const char* clientsCommand = "clients";
inline constexpr const char* traceCommand = "trace";

// A request longer than this, or one that does not come within the time, is refused.
inline constexpr std::size_t longestRequest = 64;
inline constexpr std::uint32_t requestMilliseconds = 5000;

// The answer's error texts.
inline constexpr const char* refusedError = "access refused";
inline constexpr const char* unknownCommandError = "unknown command";
inline constexpr const char* requestTooLongError = "request too long";
inline constexpr const char* busyError = "too many connections";

}  // namespace control
