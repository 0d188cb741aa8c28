/*
 * Writes the numbered load messages and finds the number again in a copy; both sides rely on
 * "seq=" starting a line and a line feed ending it.
 */
#include "bench/relay/numberedMessage.h"

#include <cstdio>

std::string numberedMessage(std::uint64_t sequence, std::int64_t sentNanoseconds) {
    // Even the widest numbers give fewer than 130 characters, so nothing is cut and length is the
    // true length.
    char text[256];
    const int length = std::snprintf(text, sizeof text,
                                     "xpl-trig\n{\nhop=1\nsource=acme-bench.load\ntarget=*\n}\nbench.load\n{\n"
                                     "seq=%llu\nsent=%lld\n}\n",
                                     static_cast<unsigned long long>(sequence), static_cast<long long>(sentNanoseconds));
    return std::string(text, static_cast<std::size_t>(length));
}

bool readSequence(std::string_view bytes, std::uint64_t& sequence) {
    constexpr std::string_view marker = "\nseq=";
    // The largest 64-bit number, 18446744073709551615, has 20 digits.
    constexpr std::size_t mostDigits = 20;
    const std::size_t start = bytes.find(marker);
    if (start == std::string_view::npos) return false;
    const std::size_t first = start + marker.size();
    sequence = 0;
    std::size_t at = first;
    for (; at < bytes.size() && at < first + mostDigits && bytes[at] >= '0' && bytes[at] <= '9'; ++at) {
        sequence = sequence * 10 + static_cast<std::uint64_t>(bytes[at] - '0');
    }
    // "seq=12" with its line feed gives 12; no digits, or a copy cut off right after them, gives
    // false. By then sequence has already been overwritten.
    return at > first && at < bytes.size() && bytes[at] == '\n';
}
