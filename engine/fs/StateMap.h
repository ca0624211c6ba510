#pragma once
// The used-sector map through which every engine file system reports which of its allocation
// units are in use (one bit per unit, set = used). The bits live in the segmented store; a map
// of at most 65536 bits keeps a plain copy in 32-bit words as well, which answers its queries.

#include "engine/fs/Bitmap.h"

#include <cstdint>
#include <memory>

inline constexpr std::uint32_t SM_NO_MEMORY = 3;
inline constexpr std::uint32_t SM_OUT_OF_RANGE = 4444;
// "No such bit" in the results of the searches (-1).
inline constexpr std::uint32_t kStateMapNone = 0xFFFFFFFFu;
// Maps of at most this many bits keep a plain copy.
inline constexpr std::uint32_t kStateMapPlainLimit = 0x10000;

class STATE_MAP {
public:
    STATE_MAP();
    ~STATE_MAP();
    STATE_MAP(const STATE_MAP&) = delete;
    STATE_MAP& operator=(const STATE_MAP&) = delete;

    std::uint32_t Create(std::uint32_t bits, bool allSet);
    std::uint32_t SetBitCount(std::uint32_t bits);
    std::uint32_t StoreBits(const std::uint8_t* buffer, std::uint32_t length);
    std::uint32_t GetBits(std::uint8_t* buffer, std::uint32_t length);

    void SetBit(std::uint32_t bit);
    void ClearBit(std::uint32_t bit);
    void SetRange(std::uint32_t first, std::uint32_t count);
    void ClearRange(std::uint32_t first, std::uint32_t count);
    bool IsSet(std::uint32_t bit);
    bool IsClear(std::uint32_t bit);
    std::uint32_t GetNextSet(std::uint32_t bit);
    std::uint32_t GetNextClear(std::uint32_t bit);
    std::uint32_t GetPrevSet(std::uint32_t n);
    std::uint32_t GetPrevClear(std::uint32_t n);
    std::uint32_t GetSetCount(std::uint32_t first, std::uint32_t last, std::uint32_t maximum);
    std::uint32_t GetClearCount(std::uint32_t first, std::uint32_t last, std::uint32_t maximum);

    std::uint32_t CopyBits(STATE_MAP& other);
    void MergeAt(STATE_MAP& other, std::uint32_t offset);
    std::uint32_t Assign(STATE_MAP& other);
    void Subtract(STATE_MAP& other);

    std::uint32_t ValidBits() const { return ulValidBits; }
    // The plain copy (null when the map has none) and its length in words.
    const std::uint32_t* PlainWords() const { return plain_.get(); }
    std::uint32_t PlainWordCount() const { return plainWords_; }
    Bitmap& Store() { return *store_; }

    // Set by the map's builder.
    std::uint32_t ulTotalUnits = 0;
    std::uint32_t ulSectsPerBit = 1;
    std::uint32_t ulLastUsedUnit = 0;
    std::uint32_t ulEndOfSystemArea = 0;

private:
    void Reset();
    // Calls fn(first, count) for every run of set bits of the map, in order.
    template <typename Fn> void ForEachSetRun(Fn fn);

    std::uint32_t ulValidBits = 0;
    std::unique_ptr<Bitmap> store_;
    std::unique_ptr<std::uint32_t[]> plain_;
    std::uint32_t plainWords_ = 0;
};
