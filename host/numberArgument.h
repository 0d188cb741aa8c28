#pragma once
// Whole numbers given on a command line.

#include <cstdint>
#include <string_view>

// The decimal digits of text as a number within low and high; false for anything else (a sign,
// blanks, other characters, no digits, a number out of range), with number untouched.
bool readNumberArgument(std::string_view text, std::uint32_t low, std::uint32_t high, std::uint32_t& number);
