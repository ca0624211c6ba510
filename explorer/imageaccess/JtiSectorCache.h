#pragma once
// The process-wide cache of recently listed sectors of current-format partitions: 1024 sectors
// of one partition access at a time, with a least-recently-used list and an index sorted by
// sector number. Only sectors read without error enter it.

#include <cstdint>
#include <memory>

class JtiSectorCache {
public:
    static constexpr std::uint32_t kSlots = 1024;
    static constexpr std::uint32_t kSector = 512;

    // The cache of the process; created at first use, none without memory.
    static JtiSectorCache* Get();
    // Frees it (the last current-format access is gone).
    static void Free();

    // Empties the cache when `owner` (an access's serial number) is not its owner.
    void SetOwner(std::uint64_t owner);
    // Copies a held sector out and makes it the most recently used.
    bool Lookup(std::uint32_t sector, void* out);
    // Puts a sector in, evicting the least recently used one when full.
    void Fill(std::uint32_t sector, const void* data);
    std::uint32_t Count() const { return count_; }
    // Sectors from least to most recently used, for checks.
    void Order(std::uint32_t* sectors) const;
    // The sorted index is ordered and matches the list.
    bool Consistent() const;

private:
    struct Pair {
        std::uint32_t sector;
        std::uint32_t slot;
    };
    JtiSectorCache() = default;
    // Position of `sector` in the sorted index, or where it would go.
    std::uint32_t Find(std::uint32_t sector, bool* found) const;
    void Unlink(std::uint32_t slot);
    void Append(std::uint32_t slot);
    void Touch(std::uint32_t slot);

    std::unique_ptr<std::uint8_t[]> store_;
    std::uint32_t held_[kSlots] = {};
    std::int32_t prev_[kSlots] = {};
    std::int32_t next_[kSlots] = {};
    Pair sorted_[kSlots] = {};
    std::uint32_t count_ = 0;
    std::int32_t head_ = -1;
    std::int32_t tail_ = -1;
    std::uint64_t owner_ = 0;
};
