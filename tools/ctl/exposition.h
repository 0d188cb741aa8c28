#pragma once
// Prometheus' text exposition format, version 0.0.4: each family of samples under its help and
// its type, one sample a line.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr const char* expositionContentType = "text/plain; version=0.0.4; charset=utf-8";

using Labels = std::vector<std::pair<std::string, std::string>>;

struct Sample {
    Labels labels;
    std::uint64_t value = 0;
};

// A label's value between its quotes: backslash, double quote and line feed escaped.
std::string escapedLabelValue(std::string_view value);

// A help text: backslash and line feed escaped.
std::string escapedHelp(std::string_view help);

// # HELP, # TYPE (counter or gauge) and the family's samples.
std::string familyText(std::string_view name, std::string_view type, std::string_view help,
                       const std::vector<Sample>& samples);
