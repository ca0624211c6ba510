#pragma once
// The segmented bit store under the used-sector maps. Bits are cut into segments of 32768 bits;
// each segment keeps the cheapest of four forms (all clear, all set, a list of set runs, raw
// bits) and changes form as its contents change, so a mostly uniform map of a large disk stays
// small and its scans fast.

#include <cstdint>
#include <memory>

// Result codes of the store.
inline constexpr std::uint32_t BM_NO_MEMORY = 3;
inline constexpr std::uint32_t BM_OUT_OF_RANGE = 4444;
inline constexpr std::uint32_t BM_ALREADY_CREATED = 4445;
inline constexpr std::uint32_t BM_BAD_BIT_COUNT = 4446;
inline constexpr std::uint32_t BM_NO_BLOCK = 4450;
inline constexpr std::uint32_t BM_BAD_LENGTH = 4455;

inline constexpr std::uint32_t kBitmapSegmentBits = 32768;
inline constexpr std::uint32_t kBitmapBlockSize = 4096;
inline constexpr std::uint32_t kBitmapMaxBits = 4294967280u;
// "None" in the store's 32-bit answers (-1) and in a segment's 16-bit answers.
inline constexpr std::uint32_t kBitmapNone = 0xFFFFFFFFu;
inline constexpr std::uint16_t kSegmentNone = 0xFFFF;

class BitmapSegment {
public:
    enum Form : std::uint32_t { ALL_CLEAR = 0, ALL_SET = 1, SET_RUN_LIST = 2, BIT_FIELDS = 3 };
    // A run list holds up to this many runs; stored bits with more runs than the second figure
    // go straight to raw bits, which leaves room to grow in every list that was read in.
    static constexpr std::uint32_t kMaxRuns = 125;
    static constexpr std::uint32_t kStoredRunsLimit = 115;
    static constexpr std::uint32_t kRunListBytes = 512;
    static constexpr std::uint32_t kRunHeaderWords = 6;

    BitmapSegment(std::uint32_t index, std::uint32_t bits, bool set);
    BitmapSegment(const BitmapSegment&) = delete;
    BitmapSegment& operator=(const BitmapSegment&) = delete;

    std::uint32_t Index() const { return index_; }
    std::uint32_t BitCount() const { return bitCount_; }
    Form GetForm() const { return form_; }
    // Runs of a run list (0 in the other forms).
    std::uint32_t RunCount() const;

    std::uint32_t StoreBits(const std::uint8_t* block, std::uint32_t length);
    std::uint32_t GetBits(std::uint8_t* block, std::uint32_t length, bool empty = false);
    std::uint32_t Set(std::uint16_t first, std::uint32_t count);
    std::uint32_t Clear(std::uint16_t first, std::uint32_t count);
    bool IsSet(std::uint16_t bit);
    bool IsClear(std::uint16_t bit);
    // Bit numbers within the segment; kSegmentNone when there is none.
    std::uint16_t GetNextSet(std::uint16_t bit);
    std::uint16_t GetNextClear(std::uint16_t bit);
    // Last set / clear bit below n (n up to the bit count).
    std::uint16_t GetPrevSet(std::uint32_t n);
    std::uint16_t GetPrevClear(std::uint32_t n);
    // Set bits of the whole segment (cached).
    std::uint32_t GetSetCount();
    // Set bits in [first, last], counting stops once maximum is reached.
    std::uint32_t GetSetCount(std::uint16_t first, std::uint16_t last, std::uint32_t maximum);
    // Changes the bit count (1 to 32768); new bits set or clear as asked.
    std::uint32_t SetBitCount(std::uint32_t bits, bool newSet);

    // Run-list changes (form 2 only).
    std::uint32_t AddRange(std::uint16_t first, std::uint32_t count);
    std::uint32_t DeleteRange(std::uint16_t first, std::uint32_t count);

private:
    struct Run {
        std::uint32_t first;
        std::uint32_t length;
    };

    std::uint32_t RunFirst(std::uint32_t i) const { return runs_[kRunHeaderWords + 2 * i]; }
    std::uint32_t RunLength(std::uint32_t i) const { return runs_[kRunHeaderWords + 2 * i + 1]; }
    std::uint32_t RunEnd(std::uint32_t i) const { return RunFirst(i) + RunLength(i); }
    // Index of the run holding bit, or of the last run before it (-1 when none).
    int FindRun(std::uint32_t bit) const;
    bool BlockMissing(const char* operation);
    void ToUniform(Form form);
    std::uint32_t MakeRunList(const Run* runs, std::uint32_t count);
    std::uint32_t MakeBitFields(const Run* runs, std::uint32_t count);
    std::uint32_t ReplaceRuns(const Run* runs, std::uint32_t count);
    void BoundsFromRuns();
    void BoundsFromBits();
    void Settle();
    // -1 when the block is missing, else 0 or 1.
    int TestBit(std::uint32_t bit, const char* operation);
    std::uint32_t CollectRuns(Run* out) const;
    template <bool Setting> std::uint32_t Change(std::uint16_t first, std::uint32_t count);

    std::uint32_t index_;
    std::uint16_t blockSize_ = kBitmapBlockSize;
    std::uint32_t bitCount_;
    std::uint16_t setCount_ = 0;
    bool stale_ = true;
    Form form_;
    std::uint16_t firstSet_ = kSegmentNone;
    std::uint16_t lastSet_ = kSegmentNone;
    std::uint16_t firstClear_ = kSegmentNone;
    std::uint16_t lastClear_ = kSegmentNone;
    // The block of forms 2 and 3 (m_blockMemory): a 512-byte run list or 4096 bytes of raw bits.
    std::unique_ptr<std::uint16_t[]> runs_;
    std::unique_ptr<std::uint32_t[]> bits_;
    int lastHit_ = -1;
};

class Bitmap {
public:
    Bitmap();
    ~Bitmap();
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    std::uint32_t Create(std::uint32_t bits, bool allSet);
    std::uint32_t StoreBits(std::uint32_t firstBlock, const std::uint8_t* bytes,
                            std::uint32_t length);
    std::uint32_t GetBits(std::uint32_t firstBlock, std::uint8_t* bytes, std::uint32_t length);
    std::uint32_t SetBitCount(std::uint32_t bits, bool newSet);
    std::uint32_t Set(std::uint32_t first, std::uint32_t count);
    std::uint32_t Clear(std::uint32_t first, std::uint32_t count);
    bool IsSet(std::uint32_t bit);
    bool IsClear(std::uint32_t bit);
    std::uint32_t GetNextSet(std::uint32_t bit);
    std::uint32_t GetNextClear(std::uint32_t bit);
    std::uint32_t GetPrevSet(std::uint32_t n);
    std::uint32_t GetPrevClear(std::uint32_t n);
    std::uint32_t GetSetCount(std::uint32_t first, std::uint32_t last, std::uint32_t maximum);

    std::uint32_t BitCount() const { return bitCount_; }
    std::uint32_t SegmentCount() const { return segmentCount_; }
    // For inspection; null beyond the last segment.
    BitmapSegment* Segment(std::uint32_t i) const {
        return i < segmentCount_ ? segments_[i].get() : nullptr;
    }

private:
    template <bool Setting> std::uint32_t Apply(std::uint32_t first, std::uint32_t count);
    template <bool WantSet> std::uint32_t Next(std::uint32_t bit);
    template <bool WantSet> std::uint32_t Prev(std::uint32_t n);

    std::uint32_t bitCount_ = 0;
    std::uint32_t blockSize_ = kBitmapBlockSize;
    std::uint32_t segmentCount_ = 0;
    std::unique_ptr<std::unique_ptr<BitmapSegment>[]> segments_;
};
