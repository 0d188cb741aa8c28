/*
 * Reads the real-time clock and picks percentiles without sorting all the values.
 */
#include "bench/relay/timing.h"

#include <time.h>

#include <algorithm>
#include <cstddef>

std::int64_t realtimeNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    // Four values at 0.5 give index 2, the upper middle one; the cap keeps a fraction of 1 in
    // range.
    const auto rank = std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank), values.end());
    return values[rank];
}
