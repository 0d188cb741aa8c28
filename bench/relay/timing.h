#pragma once
// The clock that latencies are measured with, and their percentiles.

#include <cstdint>
#include <vector>

// The real-time clock in nanoseconds: the clock of the kernel's receive stamps.
std::int64_t realtimeNanoseconds();

// The value at the fraction (0.5: the median) of the values' order; 0 for none.
double percentile(std::vector<double> values, double fraction);
