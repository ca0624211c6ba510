#pragma once
// An old-number -> new-number map kept as runs: the resize's block map (old block -> new
// block) and inode map (old inode -> new inode). Consecutive additions that continue the last
// run extend it, so a moved range costs one entry.

#include <cstdint>
#include <ext2fs/ext2fs.h>
#include <vector>

class EXT2_EXTENT_TABLE {
public:
    struct Entry {
        std::uint32_t oldFirst;
        std::uint32_t newFirst;
        std::uint32_t size;
    };

    // Reserves room for capacity entries (0 means 50); the library's no-memory code on failure.
    errcode_t Create(std::uint32_t capacity);
    // Drops every entry and the storage.
    void Free();
    // Maps old to new; the library's no-memory code when the table cannot grow.
    errcode_t Add(std::uint32_t oldNumber, std::uint32_t newNumber);
    // The new number of old, or 0 when no entry holds it. Sorts the entries first when needed.
    std::uint32_t Translate(std::uint32_t oldNumber);
    // Without oldFirst: rewinds the cursor. Otherwise gives the entry at the cursor in stored
    // order and advances, or three zeros past the last entry. Always 0.
    errcode_t Iterate(std::uint32_t* oldFirst, std::uint32_t* newFirst, std::uint32_t* size);

    std::uint32_t Count() const { return static_cast<std::uint32_t>(entries_.size()); }

private:
    static constexpr std::uint32_t kDefaultCapacity = 50;
    static constexpr std::uint32_t kGrowth = 100;

    std::vector<Entry> entries_;
    std::size_t cursor_ = 0;
    bool sorted_ = true;
};
