// The segmented store and the used-sector map against a plain vector of bits.

#include "engine/fs/Bitmap.h"
#include "engine/fs/StateMap.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// Stands for the none value of both classes, so a search result of either can be compared directly
// with the model's.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The reference both classes are checked against: one byte of 0 or 1 per bit, searched and counted
// one by one. It follows the same conventions as the classes: forward searches include the start,
// backward ones exclude it, and the last position of a count is included.
struct Model {
    std::vector<std::uint8_t> bits;

    std::uint32_t Find(std::uint32_t i, std::uint8_t v) const {
        // An iterator past the end would be undefined, so a start at or behind the size is
        // answered here.
        if (i >= bits.size())
            return kNone;
        auto it = std::find(bits.begin() + i, bits.end(), v);
        return it == bits.end() ? kNone : static_cast<std::uint32_t>(it - bits.begin());
    }
    std::uint32_t FindBack(std::uint32_t n, std::uint8_t v) const {
        n = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(bits.size()));
        // Skipping size - n elements from the back makes bit n - 1 the first one looked at. With
        // 10 bits and n = 4 it skips six and starts at bit 3, and a hit there gives rend - it = 4,
        // minus 1 is 3. For n = 0 the range is empty and the answer is kNone.
        auto it = std::find(bits.rbegin() + (bits.size() - n), bits.rend(), v);
        return it == bits.rend() ? kNone : static_cast<std::uint32_t>(bits.rend() - it - 1);
    }
    std::uint32_t NextSet(std::uint32_t i) const { return Find(i, 1); }
    std::uint32_t NextClear(std::uint32_t i) const { return Find(i, 0); }
    std::uint32_t PrevSet(std::uint32_t n) const { return FindBack(n, 1); }
    std::uint32_t PrevClear(std::uint32_t n) const { return FindBack(n, 0); }
    std::uint32_t Count(std::uint32_t first, std::uint32_t last, std::uint32_t maximum) const {
        // The sum is made in 64 bits, because last + 1 would wrap to 0 for 0xFFFFFFFF. The first
        // position must not lie behind the end, since only the end is cut.
        std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{last} + 1, bits.size());
        auto c = static_cast<std::uint32_t>(
            std::count(bits.begin() + first, bits.begin() + static_cast<std::ptrdiff_t>(end), 1));
        return std::min(c, maximum);
    }
    void Apply(std::uint32_t first, std::uint32_t count, bool v) {
        // Cuts a range that runs over the end, as Set and SetRange do. A count of 0 leaves the
        // bits alone.
        std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{first} + count, bits.size());
        std::fill(bits.begin() + first, bits.begin() + static_cast<std::ptrdiff_t>(end), v);
    }
};

// Positions a random operation aims at: near segment edges, near the end, or anywhere.
std::uint32_t Pick(std::mt19937& rng, std::uint32_t size) {
    // Both sides of the 32-bit word edge and of the 32768-bit segment edges, where the code
    // changes from one word or segment to the next.
    static const std::uint32_t edges[] = {0, 1, 31, 32, 33, 32767, 32768, 32769, 65535, 65536};
    switch (rng() % 3) {
    case 0: {
        std::uint32_t e = edges[rng() % std::size(edges)];
        // An edge that the current size does not reach becomes the last bit, so the result is
        // always a valid position. The size must be at least 1.
        return e < size ? e : size - 1;
    }
    case 1:
        // One of the last 40 bits. The min keeps a small map from going below 0: with size 1 the
        // result is 0.
        return size - 1 - std::min<std::uint32_t>(size - 1, rng() % 40);
    default:
        return rng() % size;
    }
}

// Works for either class, since both offer the same query names. It returns void because gtest's
// ASSERT macros leave the function with a plain return, which ends this function but not its
// caller.
template <typename Map> void CheckQueries(Map& map, const Model& model, std::mt19937& rng) {
    auto size = static_cast<std::uint32_t>(model.bits.size());
    for (int q = 0; q < 8; ++q) {
        std::uint32_t i = Pick(rng, size);
        ASSERT_EQ(map.IsSet(i), model.bits[i]) << i;
        ASSERT_EQ(map.IsClear(i), !model.bits[i]) << i;
        ASSERT_EQ(map.GetNextSet(i), model.NextSet(i)) << i;
        ASSERT_EQ(map.GetNextClear(i), model.NextClear(i)) << i;
        // The backward searches exclude their position, so i + 1 makes bit i itself the first
        // candidate. For the last bit that is the size, which is allowed.
        ASSERT_EQ(map.GetPrevSet(i + 1), model.PrevSet(i + 1)) << i;
        ASSERT_EQ(map.GetPrevClear(i + 1), model.PrevClear(i + 1)) << i;
        std::uint32_t j = Pick(rng, size);
        std::uint32_t lo = std::min(i, j), hi = std::max(i, j);
        // Half of the counts run without a limit, the others stop at a random value from 1 to
        // 70000, which may lie above or below the true count.
        std::uint32_t maximum = rng() % 2 ? 0xFFFFFFFFu : rng() % 70000 + 1;
        ASSERT_EQ(map.GetSetCount(lo, hi, maximum), model.Count(lo, hi, maximum))
            << lo << ".." << hi << " max " << maximum;
    }
    ASSERT_EQ(map.GetPrevSet(size), model.PrevSet(size));
    ASSERT_EQ(map.GetPrevClear(size), model.PrevClear(size));
    // The size is the first position outside: nothing is found from there, and the bit is neither
    // set nor clear.
    ASSERT_EQ(map.GetNextSet(size), kNone);
    ASSERT_FALSE(map.IsSet(size));
    ASSERT_FALSE(map.IsClear(size));
}

// Applies each random step to the store and to the model and compares them after it. Everything
// random comes from the one generator, so the same size and seed repeat the same run. Odd seeds
// start with all bits set, even ones with all clear.
void RunStoreModel(std::uint32_t size, unsigned seed) {
    std::mt19937 rng(seed);
    Bitmap store;
    Model model;
    bool set = seed % 2;
    ASSERT_EQ(store.Create(size, set), 0u);
    model.bits.assign(size, set);
    for (int step = 0; step < 250; ++step) {
        std::uint32_t first = Pick(rng, size);
        // One range in four may be up to 69999 bits long and cross several segments, or may be
        // empty. The rest have 1 to 40 bits, which builds up many small runs.
        std::uint32_t count = rng() % 4 == 0 ? rng() % 70000 : rng() % 40 + 1;
        switch (rng() % 10) {
        case 0: {
            // Resize around the segment edges and back.
            static const std::uint32_t sizes[] = {32767, 32768, 32769, 65536, 65537, 40000, 1};
            std::uint32_t n = sizes[rng() % std::size(sizes)];
            bool newSet = rng() % 2;
            ASSERT_EQ(store.SetBitCount(n, newSet), 0u);
            // The old size is kept because only the bits added behind it take the new value. After
            // a shrink the loop has nothing to do.
            std::size_t old = model.bits.size();
            model.bits.resize(n);
            for (std::size_t k = old; k < n; ++k)
                model.bits[k] = newSet;
            // Pick and the other steps work from size, so it has to follow the resize.
            size = n;
            break;
        }
        case 1: {
            // Store and get whole blocks.
            std::uint32_t blocks = store.SegmentCount();
            std::vector<std::uint8_t> raw(std::size_t{blocks} * kBitmapBlockSize);
            // A third of the bytes are random and the others are all ones or all zeros, so runs of
            // very different lengths lie next to each other.
            for (auto& b : raw)
                b = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : (rng() % 2 ? 0xFF : 0));
            ASSERT_EQ(store.StoreBits(0, raw.data(), static_cast<std::uint32_t>(raw.size())), 0u);
            // The blocks cover whole segments and may reach behind the last bit. Only bits below
            // size exist in the model, so the rest is neither recorded nor compared.
            for (std::uint32_t k = 0; k < size; ++k)
                model.bits[k] = (raw[k / 8] >> (k % 8)) & 1;
            std::vector<std::uint8_t> back(raw.size());
            ASSERT_EQ(store.GetBits(0, back.data(), static_cast<std::uint32_t>(back.size())), 0u);
            for (std::uint32_t k = 0; k < size; ++k)
                ASSERT_EQ(((back[k / 8] >> (k % 8)) & 1) != 0, model.bits[k]) << k;
            break;
        }
        default: {
            bool v = rng() % 2;
            // The start is always valid. A count that runs over the end must still return 0 and
            // change only the bits that exist.
            ASSERT_EQ(v ? store.Set(first, count) : store.Clear(first, count), 0u);
            model.Apply(first, count, v);
        }
        }
        ASSERT_EQ(store.BitCount(), size);
        CheckQueries(store, model, rng);
    }
}

TEST(BitmapModel, RandomOperationsAroundSegmentEdges) {
    // One below, at and one above the first segment edge, then at and one above the second.
    const std::uint32_t sizes[] = {32767, 32768, 32769, 65536, 65537};
    // The seed goes on over all sizes, so no two runs share one, and the three rounds of each size
    // include both starting states.
    unsigned seed = 1;
    for (std::uint32_t size : sizes)
        for (int round = 0; round < 3; ++round) {
            // Adds size and seed to each failure message, which is enough to repeat that run
            // alone.
            SCOPED_TRACE(testing::Message() << "size " << size << " seed " << seed);
            RunStoreModel(size, seed++);
        }
}

// The counterpart of RunStoreModel for the map, with the operations only the map has: single bits
// and loads of any number of bytes.
void RunMapModel(std::uint32_t size, unsigned seed) {
    std::mt19937 rng(seed);
    STATE_MAP map;
    Model model;
    bool set = seed % 2;
    ASSERT_EQ(map.Create(size, set), 0u);
    model.bits.assign(size, set);
    for (int step = 0; step < 250; ++step) {
        std::uint32_t first = Pick(rng, size);
        std::uint32_t count = rng() % 4 == 0 ? rng() % 70000 : rng() % 40 + 1;
        switch (rng() % 12) {
        case 0: {
            static const std::uint32_t sizes[] = {32767, 32768, 32769, 65536, 65537, 100};
            std::uint32_t n = sizes[rng() % std::size(sizes)];
            ASSERT_EQ(map.SetBitCount(n), 0u);
            // The map's resize takes no fill value, and bits that are added are clear.
            model.bits.resize(n, false);
            size = n;
            break;
        }
        case 1: {
            // Partial and whole byte loads: the rest of a partly given block reads clear.
            std::uint32_t bytes = (size + 7) / 8;
            // Half of the loads give all bytes, the others any length from 1 byte up, which mostly
            // ends in the middle of a block.
            std::uint32_t length = rng() % 2 ? bytes : rng() % bytes + 1;
            std::vector<std::uint8_t> raw(length);
            for (auto& b : raw)
                b = static_cast<std::uint8_t>(rng());
            ASSERT_EQ(map.StoreBits(raw.data(), length), 0u);
            // The end in bits of the last block that the load touches. One byte rounds up to one
            // block, and a block plus one byte rounds up to two.
            std::uint64_t blockEnd = (std::uint64_t{length} + kBitmapBlockSize - 1) /
                                     kBitmapBlockSize * kBitmapBlockSize * 8;
            // Bits covered by the given bytes take their value, the rest of the touched blocks
            // turns clear, and blocks behind blockEnd keep what they had. The length test comes
            // first so that raw is not read past its end.
            for (std::uint64_t k = 0; k < size && k < blockEnd; ++k)
                model.bits[k] = k < std::uint64_t{length} * 8 && ((raw[k / 8] >> (k % 8)) & 1);
            break;
        }
        case 2: {
            std::vector<std::uint8_t> back((size + 7) / 8);
            ASSERT_EQ(map.GetBits(back.data(), static_cast<std::uint32_t>(back.size())), 0u);
            for (std::uint32_t k = 0; k < size; ++k)
                ASSERT_EQ(((back[k / 8] >> (k % 8)) & 1) != 0, model.bits[k]) << k;
            break;
        }
        case 3:
            if (rng() % 2) {
                map.SetBit(first);
                model.bits[first] = true;
            } else {
                map.ClearBit(first);
                model.bits[first] = false;
            }
            break;
        default: {
            bool v = rng() % 2;
            if (v)
                map.SetRange(first, count);
            else
                map.ClearRange(first, count);
            model.Apply(first, count, v);
        }
        }
        ASSERT_EQ(map.ValidBits(), size);
        CheckQueries(map, model, rng);
        std::uint32_t a = Pick(rng, size), b = Pick(rng, size);
        std::uint32_t lo = std::min(a, b), hi = std::max(a, b);
        // Each position in the range is either set or clear, so the clear count must be the length
        // of the range minus the model's set bits. The range includes both ends, hence the + 1.
        ASSERT_EQ(map.GetClearCount(lo, hi, 0xFFFFFFFFu), hi - lo + 1 - model.Count(lo, hi, kNone));
    }
}

TEST(StateMapModel, RandomOperationsWithAndWithoutPlainCopy) {
    // Maps of up to 65536 bits are created with the plain copy and 65537 is the first size without
    // it, so both ways of answering are checked. Later resizes carry a map across that limit in
    // either direction.
    const std::uint32_t sizes[] = {33, 32767, 32769, 65536, 65537};
    unsigned seed = 100;
    for (std::uint32_t size : sizes)
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(testing::Message() << "size " << size << " seed " << seed);
            RunMapModel(size, seed++);
        }
}

} // namespace
