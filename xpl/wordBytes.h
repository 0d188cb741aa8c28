#pragma once
// Eight bytes of a text at a time: finding bytes and lower-casing them. The reader reads every
// received message, and a loop over single bytes costs it several instructions per byte.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace xpl::words {

using Word = std::uint64_t;
constexpr std::size_t wordSize = sizeof(Word);
constexpr Word eachByte = 0x0101010101010101;
constexpr Word highBits = 0x8080808080808080;
static_assert(std::endian::native == std::endian::little, "the next byte lies in the next higher bits");

// The eight bytes from at, which must all lie within the text.
inline Word load(const char* at) {
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// The count bytes from at (fewer than eight), followed by zero bytes.
inline Word loadPart(const char* at, std::size_t count) {
    Word word = 0;
    std::memcpy(&word, at, count);
    return word;
}

inline void store(char* at, Word word) {
    std::memcpy(at, &word, sizeof word);
}

// The high bit of each byte below limit (at most 0x80). A byte just above one that is below may
// be marked too, as the borrow passes on; the first marked byte is always right.
constexpr Word bytesBelow(Word word, unsigned char limit) {
    return (word - eachByte * limit) & ~word & highBits;
}

// The high bit of each byte that equals byte, with the same proviso.
constexpr Word bytesEqual(Word word, char byte) {
    return bytesBelow(word ^ (eachByte * static_cast<unsigned char>(byte)), 1);
}

// The index of the first byte whose high bit is set in bits, which must not be zero.
constexpr std::size_t firstByte(Word bits) {
    return static_cast<std::size_t>(std::countr_zero(bits)) / 8;
}

// The word with A to Z turned into a to z and every other byte as it is: the sums stay within
// their bytes, as each adds less than 0x80 to seven bits.
constexpr Word lowered(Word word) {
    const Word sevenBits = word & ~highBits;
    const Word fromA = sevenBits + eachByte * (0x80 - 'A');
    const Word beyondZ = sevenBits + eachByte * (0x80 - 'Z' - 1);
    const Word upper = fromA & ~beyondZ & ~word & highBits;
    return word | (upper >> 2);
}

}  // namespace xpl::words
