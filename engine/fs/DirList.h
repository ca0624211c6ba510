/*
 * Holds entries in the order they were added and hands out copies by index, from 0 to GetCount() -
 * 1. Names are copied on the way in and owned by the entry, so callers may release theirs after
 * adding. Dates, times and first cluster are optional when adding, and most outputs may be null
 * when reading. Entries cannot be removed or changed one by one; the list lives until the object
 * is destroyed.
 */
#pragma once
// The growable list of directory entries that every file system fills when it lists a folder,
// and the wildcard matcher that searches use on its names.

#include "engine/services/FileTimes.h"

#include <cstdint>
#include <memory>

using DIR_DATE = JT_DATE;
using DIR_TIME = JT_TIME;

inline constexpr std::uint32_t DIRLIST_OK = 0;
// Means an index past the end, and in GetEntryWithLongName also an entry without a long name.
inline constexpr std::uint32_t DIRLIST_NO_ENTRY = 2;
inline constexpr std::uint32_t DIRLIST_NO_MEMORY = 3;
// Given by GetEntryWithLongName when either name buffer is null.
inline constexpr std::uint32_t DIRLIST_BAD_ARGUMENT = 4;
// Slots added at each growth, so the capacity goes 0, 2048, 4096 and so on, with all entries moved
// each time.
inline constexpr std::uint32_t DIRLIST_GROWTH = 2048;

// Can be moved but not copied, because of the owned names. The defaults below stay in place for
// the optional dates and times that Append is not given, except writeDate.
struct DIRLIST_ENTRY {
    std::unique_ptr<char[]> shortName;
    std::unique_ptr<char[]> longName; // null when the entry has none
    std::uint32_t attributes = 0;
    DIR_TIME writeTime{};
    DIR_DATE writeDate{};
    DIR_TIME createTime{};
    DIR_DATE createDate{};
    DIR_TIME accessTime{};
    DIR_DATE accessDate{};
    std::uint32_t sizeLow = 0;
    std::uint32_t sizeHigh = 0;
    // The same value as the default argument of the add calls, so it marks an entry whose caller
    // gave no cluster.
    std::uint32_t firstCluster = 0xFFFFFFFFu;
};

class DIRLIST {
public:
    DIRLIST();
    ~DIRLIST();
    DIRLIST(const DIRLIST&) = delete;
    DIRLIST& operator=(const DIRLIST&) = delete;

    // The list only carries this flag for its users; adding and reading entries do not depend on
    // it.
    void SetDetailed(bool detailed) { detailed_ = detailed; }
    bool IsDetailed() const { return detailed_; }
    // Returns DIRLIST_OK or DIRLIST_NO_MEMORY; after a failure the entries already held are still
    // valid.
    std::uint32_t Add(const char* name, std::uint32_t attributes, std::uint32_t sizeLow,
                      std::uint32_t sizeHigh, const DIR_DATE* writeDate = nullptr,
                      const DIR_TIME* writeTime = nullptr, std::uint32_t firstCluster = 0xFFFFFFFFu,
                      const DIR_DATE* createDate = nullptr, const DIR_TIME* createTime = nullptr,
                      const DIR_DATE* accessDate = nullptr, const DIR_TIME* accessTime = nullptr);
    std::uint32_t
    AddWithLongName(const char* shortName, const char* longName, std::uint32_t attributes,
                    std::uint32_t sizeLow, std::uint32_t sizeHigh,
                    const DIR_DATE* writeDate = nullptr, const DIR_TIME* writeTime = nullptr,
                    std::uint32_t firstCluster = 0xFFFFFFFFu, const DIR_DATE* createDate = nullptr,
                    const DIR_TIME* createTime = nullptr, const DIR_DATE* accessDate = nullptr,
                    const DIR_TIME* accessTime = nullptr);
    // Null outputs are skipped. A non-null size must point to two words, low and high. A name too
    // long for its buffer is cut and still terminated.
    std::uint32_t GetEntry(std::uint32_t index, char* name, std::uint32_t nameLength,
                           std::uint32_t* attributes, std::uint32_t* size = nullptr,
                           DIR_DATE* writeDate = nullptr, DIR_TIME* writeTime = nullptr,
                           std::uint32_t* firstCluster = nullptr, DIR_DATE* createDate = nullptr,
                           DIR_TIME* createTime = nullptr, DIR_DATE* accessDate = nullptr,
                           DIR_TIME* accessTime = nullptr);
    // Unlike GetEntry, this needs both name buffers; the other outputs may be null.
    std::uint32_t
    GetEntryWithLongName(std::uint32_t index, char* shortName, std::uint32_t shortLength,
                         char* longName, std::uint32_t longLength, std::uint32_t* attributes,
                         std::uint32_t* size = nullptr, DIR_DATE* writeDate = nullptr,
                         DIR_TIME* writeTime = nullptr, std::uint32_t* firstCluster = nullptr,
                         DIR_DATE* createDate = nullptr, DIR_TIME* createTime = nullptr,
                         DIR_DATE* accessDate = nullptr, DIR_TIME* accessTime = nullptr);
    std::uint32_t GetCount() const { return count_; }
    std::uint32_t GetCapacity() const { return capacity_; }

private:
    // Common body of both add calls; withLong, not a null test of longName, decides whether a long
    // name is stored.
    std::uint32_t Append(const char* shortName, const char* longName, bool withLong,
                         std::uint32_t attributes, std::uint32_t sizeLow, std::uint32_t sizeHigh,
                         const DIR_DATE* writeDate, const DIR_TIME* writeTime,
                         std::uint32_t firstCluster, const DIR_DATE* createDate,
                         const DIR_TIME* createTime, const DIR_DATE* accessDate,
                         const DIR_TIME* accessTime);
    void CopyFacts(const DIRLIST_ENTRY& e, std::uint32_t* attributes, std::uint32_t* size,
                   DIR_DATE* writeDate, DIR_TIME* writeTime, std::uint32_t* firstCluster,
                   DIR_DATE* createDate, DIR_TIME* createTime, DIR_DATE* accessDate,
                   DIR_TIME* accessTime) const;

    // Slots below count_ hold entries; those from count_ up to capacity_ are constructed but not
    // in use.
    std::unique_ptr<DIRLIST_ENTRY[]> entries_;
    // Never exceeds capacity_; when the two are equal, the next add grows the array first.
    std::uint32_t count_ = 0;
    std::uint32_t capacity_ = 0;
    bool detailed_ = false;
};

// 1 when name matches pattern ('*', '?'); caseMode 1 exact, 0 ignore case. Otherwise 2 (the name
// ends first), 4 (the pattern ends first), 5 (a character differs) or 3 (a pattern that ends in
// '\' after a '*').
std::uint32_t WildcardMatch(const char* pattern, const char* name, std::uint32_t caseMode);

// Sort comparisons: records by their second 32-bit word, paths by their last component.
int CompareSecondWordAscending(const void* a, const void* b);
int CompareSecondWordDescending(const void* a, const void* b);
// For arrays of char pointers: each argument points to a pointer to a path, not to the text
// itself.
int CompareFileNameAscending(const void* a, const void* b);
int CompareFileNameDescending(const void* a, const void* b);
