#pragma once
// The hub's verbose lines, handed to the Logger's trace. They are composed only while a reader
// is attached: otherwise they would cost the relay their formatting and nobody would see them.

#include <cstdint>
#include <string_view>

bool isTracing();
void traceText(std::string_view text);
// Traces a line whose conversions print the port, then the bytes of address as a dotted address.
void traceClient(const char* format, std::uint16_t port, std::uint32_t address);
