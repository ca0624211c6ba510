#pragma once
// Searches, counts and range changes over plain arrays of 32-bit words, bit i in word i / 32 at
// position i % 32 (least significant first). The segmented store's bit fields and the small
// maps' plain copies share them. Bit numbers are 32-bit; kNoBit means none.

#include <cstdint>

namespace bitscan {

inline constexpr std::uint32_t kNoBit = 0xFFFFFFFFu;

// First set / clear bit in [from, limit), kNoBit when none.
std::uint32_t NextSet(const std::uint32_t* words, std::uint32_t from, std::uint32_t limit);
std::uint32_t NextClear(const std::uint32_t* words, std::uint32_t from, std::uint32_t limit);
// Last set / clear bit in [floor, below), kNoBit when none.
std::uint32_t PrevSet(const std::uint32_t* words, std::uint32_t below, std::uint32_t floor = 0);
std::uint32_t PrevClear(const std::uint32_t* words, std::uint32_t below, std::uint32_t floor = 0);
// Set bits in [first, last], counting stops once maximum is reached.
std::uint32_t CountSet(const std::uint32_t* words, std::uint32_t first, std::uint32_t last,
                       std::uint32_t maximum);
// Sets / clears [first, first + count); true when a bit changed.
bool SetRange(std::uint32_t* words, std::uint32_t first, std::uint32_t count);
bool ClearRange(std::uint32_t* words, std::uint32_t first, std::uint32_t count);

inline bool Test(const std::uint32_t* words, std::uint32_t bit) {
    return (words[bit / 32] >> (bit % 32)) & 1u;
}

} // namespace bitscan
