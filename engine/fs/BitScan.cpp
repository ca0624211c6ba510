/*
 * Finds, counts and changes bits in plain word arrays one 32-bit word at a time, so a long range
 * costs about one step per word. Both search directions are templates that invert each word when
 * clear bits are wanted, which turns that search into one for set bits. Range changes and counts
 * cut the range into per-word masks instead. No state is kept between calls; the caller's array
 * must cover the range asked for.
 */
#include "engine/fs/BitScan.h"

#include <bit>

namespace bitscan {

namespace {

// Mask of bits [lo, hi) within one word, 0 <= lo < hi <= 32.
std::uint32_t Mask(std::uint32_t lo, std::uint32_t hi) {
    // Shifting a 32-bit value by 32 is undefined, so hi == 32 takes the full mask. For lo = 4 and
    // hi = 8 the result is 0xFF & ~0xF = 0xF0.
    std::uint32_t upper = hi >= 32 ? 0xFFFFFFFFu : ((1u << hi) - 1u);
    return upper & ~((1u << lo) - 1u);
}

template <bool Invert>
std::uint32_t Next(const std::uint32_t* words, std::uint32_t from, std::uint32_t limit) {
    if (from >= limit)
        return kNoBit;
    std::uint32_t w = from / 32;
    std::uint32_t lastWord = (limit - 1) / 32;
    // Drops the bits below from; only the first word needs this.
    std::uint32_t value = (Invert ? ~words[w] : words[w]) & ~((1u << (from % 32)) - 1u);
    for (;;) {
        if (value != 0) {
            std::uint64_t bit = std::uint64_t{w} * 32 + std::countr_zero(value);
            // The last word is not masked at limit. Since the lowest match is found first, one at
            // or past limit proves that the range holds none.
            return bit < limit ? static_cast<std::uint32_t>(bit) : kNoBit;
        }
        if (w == lastWord)
            return kNoBit;
        ++w;
        value = Invert ? ~words[w] : words[w];
    }
}

template <bool Invert>
std::uint32_t Prev(const std::uint32_t* words, std::uint32_t below, std::uint32_t floor) {
    if (below <= floor)
        return kNoBit;
    std::uint32_t top = below - 1;
    std::uint32_t w = top / 32;
    std::uint32_t firstWord = floor / 32;
    std::uint32_t value = (Invert ? ~words[w] : words[w]) & Mask(0, top % 32 + 1);
    for (;;) {
        if (value != 0) {
            // With w = 1 and value 0x10 there are 27 leading zeros, so bit = 32 + 31 - 27 = 36.
            std::uint32_t bit = w * 32 + 31 - std::countl_zero(value);
            return bit >= floor ? bit : kNoBit;
        }
        if (w == firstWord)
            return kNoBit;
        --w;
        value = Invert ? ~words[w] : words[w];
    }
}

template <bool Setting> bool Apply(std::uint32_t* words, std::uint32_t first, std::uint32_t count) {
    bool changed = false;
    // 64-bit, so first + count cannot wrap. For first = 30 and count = 5 the loop changes bits
    // 30-31 of word 0, then bits 0-2 of word 1.
    std::uint64_t end = std::uint64_t{first} + count;
    std::uint64_t bit = first;
    while (bit < end) {
        std::uint32_t w = static_cast<std::uint32_t>(bit / 32);
        std::uint32_t lo = static_cast<std::uint32_t>(bit % 32);
        std::uint64_t wordEnd = std::uint64_t{w} * 32 + 32;
        std::uint32_t hi =
            static_cast<std::uint32_t>((end < wordEnd ? end : wordEnd) - std::uint64_t{w} * 32);
        std::uint32_t m = Mask(lo, hi);
        std::uint32_t old = words[w];
        words[w] = Setting ? (old | m) : (old & ~m);
        changed = changed || words[w] != old;
        bit = std::uint64_t{w} * 32 + hi;
    }
    return changed;
}

} // namespace

std::uint32_t NextSet(const std::uint32_t* words, std::uint32_t from, std::uint32_t limit) {
    return Next<false>(words, from, limit);
}
std::uint32_t NextClear(const std::uint32_t* words, std::uint32_t from, std::uint32_t limit) {
    return Next<true>(words, from, limit);
}
std::uint32_t PrevSet(const std::uint32_t* words, std::uint32_t below, std::uint32_t floor) {
    return Prev<false>(words, below, floor);
}
std::uint32_t PrevClear(const std::uint32_t* words, std::uint32_t below, std::uint32_t floor) {
    return Prev<true>(words, below, floor);
}

std::uint32_t CountSet(const std::uint32_t* words, std::uint32_t first, std::uint32_t last,
                       std::uint32_t maximum) {
    std::uint32_t count = 0;
    std::uint64_t bit = first;
    while (bit <= last && count < maximum) {
        std::uint32_t w = static_cast<std::uint32_t>(bit / 32);
        std::uint32_t lo = static_cast<std::uint32_t>(bit % 32);
        std::uint64_t wordLast = std::uint64_t{w} * 32 + 31;
        std::uint32_t hi = static_cast<std::uint32_t>((last < wordLast ? last : wordLast) -
                                                      std::uint64_t{w} * 32) +
                           1;
        // A whole piece is added at once, so count may overshoot maximum; the return clips it.
        count += static_cast<std::uint32_t>(std::popcount(words[w] & Mask(lo, hi)));
        bit = std::uint64_t{w} * 32 + hi;
    }
    return count < maximum ? count : maximum;
}

bool SetRange(std::uint32_t* words, std::uint32_t first, std::uint32_t count) {
    return Apply<true>(words, first, count);
}
bool ClearRange(std::uint32_t* words, std::uint32_t first, std::uint32_t count) {
    return Apply<false>(words, first, count);
}

} // namespace bitscan
