#pragma once
// Growable lists of sector numbers (the file systems' bad-sector lists) and the bad-sector test
// that fills them by reading a partition range.

#include <cstdint>

struct DI;

class SECT_LIST {
public:
    SECT_LIST() = default;
    virtual ~SECT_LIST();
    SECT_LIST(const SECT_LIST&) = delete;
    SECT_LIST& operator=(const SECT_LIST&) = delete;

    std::uint32_t Add(std::uint32_t sector);
    std::uint32_t AddRange(std::uint32_t first, std::uint32_t count);
    bool Contains(std::uint32_t sector) const;
    std::uint32_t Merge(const SECT_LIST* other);
    void Sort();
    std::uint32_t GetCount() const { return count_; }
    std::uint32_t GetAt(std::uint32_t index) const { return index < count_ ? sectors_[index] : 0; }
    // Changes one entry in place (callers turn disk sectors into partition sectors this way).
    void SetAt(std::uint32_t index, std::uint32_t sector) {
        if (index < count_)
            sectors_[index] = sector;
    }

private:
    std::uint32_t Reserve(std::uint64_t capacity);

    std::uint32_t* sectors_ = nullptr; // engine memory
    std::uint32_t count_ = 0;
    std::uint32_t capacity_ = 0;
};

class BAD_SECT_LIST {
public:
    static constexpr std::uint32_t kChunkSectors = 630;
    static constexpr std::uint32_t kProgressThreshold = 1000;

    // Reads first..first+count-1 of the partition behind handle and lists the sectors that
    // cannot be read.
    static std::uint32_t TestSects(SECT_LIST* list, std::uint32_t handle, std::uint32_t first,
                                   std::uint32_t count, std::uint32_t messageId,
                                   std::uint32_t limit);
    // The same test run by the remote peer that serves di.
    static std::uint32_t TestSectsRemote(SECT_LIST* list, DI* di, std::uint32_t first,
                                         std::uint32_t count, std::uint32_t messageId,
                                         std::uint32_t limit);
};

// The accessors the file systems use: 0 numbers and sector 0 for no list or past the end.
std::uint32_t sectListGetCount(SECT_LIST* list);
std::uint32_t sectListGetAt(SECT_LIST* list, std::uint32_t index);
