#pragma once
// The patterns of kelbrin-watch's filters.

#include <string_view>

// Whether text matches pattern, where "*" stands for any run of characters (none too) and every
// other character for itself, letters in either case.
bool matchesPattern(std::string_view pattern, std::string_view text);
