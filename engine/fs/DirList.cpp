/*
 * Stores directory entries in an array, reads them back by index, and matches names against
 * wildcard patterns. Both add calls end in Append, which grows the array when it is full, builds
 * the entry apart and moves it in last; both read calls fill the caller's buffers through CopyOut
 * and CopyFacts. The matcher is separate and keeps no state: MatchFrom walks pattern and name
 * together and hands over to StarStep at a '*', which calls MatchFrom again at the positions worth
 * trying. The sort comparisons share CompareWords and CompareNames.
 */
#include "engine/fs/DirList.h"

#include <cstring>
#include <new>

namespace {

// A null text is stored as an empty string, so a null result can only mean that memory ran out;
// Append relies on that.
std::unique_ptr<char[]> CopyText(const char* text) {
    if (text == nullptr)
        text = "";
    std::size_t length = std::strlen(text);
    std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
    if (copy)
        std::memcpy(copy.get(), text, length + 1);
    return copy;
}

// Copies at most length bytes, always terminated inside the buffer.
void CopyOut(char* buffer, std::uint32_t length, const char* text) {
    // A length of 0 has to leave here, because length - 1 below would wrap round to the largest
    // value.
    if (buffer == nullptr || length == 0)
        return;
    std::size_t n = std::strlen(text);
    // One byte is kept for the terminator: with length 4, "README" is cut to "REA", and the caller
    // is not told.
    if (n > length - 1)
        n = length - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

} // namespace

DIRLIST::DIRLIST() = default;
DIRLIST::~DIRLIST() = default;

std::uint32_t DIRLIST::Add(const char* name, std::uint32_t attributes, std::uint32_t sizeLow,
                           std::uint32_t sizeHigh, const DIR_DATE* writeDate,
                           const DIR_TIME* writeTime, std::uint32_t firstCluster,
                           const DIR_DATE* createDate, const DIR_TIME* createTime,
                           const DIR_DATE* accessDate, const DIR_TIME* accessTime) {
    return Append(name, nullptr, false, attributes, sizeLow, sizeHigh, writeDate, writeTime,
                  firstCluster, createDate, createTime, accessDate, accessTime);
}

std::uint32_t DIRLIST::AddWithLongName(const char* shortName, const char* longName,
                                       std::uint32_t attributes, std::uint32_t sizeLow,
                                       std::uint32_t sizeHigh, const DIR_DATE* writeDate,
                                       const DIR_TIME* writeTime, std::uint32_t firstCluster,
                                       const DIR_DATE* createDate, const DIR_TIME* createTime,
                                       const DIR_DATE* accessDate, const DIR_TIME* accessTime) {
    return Append(shortName, longName, true, attributes, sizeLow, sizeHigh, writeDate, writeTime,
                  firstCluster, createDate, createTime, accessDate, accessTime);
}

std::uint32_t DIRLIST::Append(const char* shortName, const char* longName, bool withLong,
                              std::uint32_t attributes, std::uint32_t sizeLow,
                              std::uint32_t sizeHigh, const DIR_DATE* writeDate,
                              const DIR_TIME* writeTime, std::uint32_t firstCluster,
                              const DIR_DATE* createDate, const DIR_TIME* createTime,
                              const DIR_DATE* accessDate, const DIR_TIME* accessTime) {
    if (count_ == capacity_) {
        // Keeps the sum below from wrapping round to a small capacity.
        if (capacity_ > 0xFFFFFFFFu - DIRLIST_GROWTH)
            return DIRLIST_NO_MEMORY;
        std::uint32_t grown = capacity_ + DIRLIST_GROWTH;
        std::unique_ptr<DIRLIST_ENTRY[]> bigger(new (std::nothrow) DIRLIST_ENTRY[grown]);
        if (!bigger)
            return DIRLIST_NO_MEMORY;
        // Entries own their names and so can only be moved; the old array is released once all of
        // them are across.
        for (std::uint32_t i = 0; i < count_; ++i)
            bigger[i] = std::move(entries_[i]);
        entries_ = std::move(bigger);
        capacity_ = grown;
    }
    // The entry is filled apart from the array, so a failed name copy returns with count_ and the
    // stored entries as they were; only the capacity may have grown.
    DIRLIST_ENTRY entry;
    entry.shortName = CopyText(shortName);
    if (!entry.shortName)
        return DIRLIST_NO_MEMORY;
    // With withLong set, longName is non-null even if the caller passed null (it is then empty),
    // and that pointer is what GetEntryWithLongName tests.
    if (withLong) {
        entry.longName = CopyText(longName);
        if (!entry.longName)
            return DIRLIST_NO_MEMORY;
    }
    entry.attributes = attributes;
    // A missing write date becomes {1, 1, 0, 0}, while the other dates and times keep the entry's
    // defaults when they are missing.
    entry.writeDate = writeDate ? *writeDate : DIR_DATE{1, 1, 0, 0};
    if (writeTime)
        entry.writeTime = *writeTime;
    if (createDate)
        entry.createDate = *createDate;
    if (createTime)
        entry.createTime = *createTime;
    if (accessDate)
        entry.accessDate = *accessDate;
    if (accessTime)
        entry.accessTime = *accessTime;
    entry.sizeLow = sizeLow;
    entry.sizeHigh = sizeHigh;
    entry.firstCluster = firstCluster;
    entries_[count_++] = std::move(entry);
    return DIRLIST_OK;
}

void DIRLIST::CopyFacts(const DIRLIST_ENTRY& e, std::uint32_t* attributes, std::uint32_t* size,
                        DIR_DATE* writeDate, DIR_TIME* writeTime, std::uint32_t* firstCluster,
                        DIR_DATE* createDate, DIR_TIME* createTime, DIR_DATE* accessDate,
                        DIR_TIME* accessTime) const {
    if (attributes)
        *attributes = e.attributes;
    // The caller's size must have room for two words, low half first.
    if (size) {
        size[0] = e.sizeLow;
        size[1] = e.sizeHigh;
    }
    if (writeDate)
        *writeDate = e.writeDate;
    if (writeTime)
        *writeTime = e.writeTime;
    if (firstCluster)
        *firstCluster = e.firstCluster;
    if (createDate)
        *createDate = e.createDate;
    if (createTime)
        *createTime = e.createTime;
    if (accessDate)
        *accessDate = e.accessDate;
    if (accessTime)
        *accessTime = e.accessTime;
}

std::uint32_t DIRLIST::GetEntry(std::uint32_t index, char* name, std::uint32_t nameLength,
                                std::uint32_t* attributes, std::uint32_t* size, DIR_DATE* writeDate,
                                DIR_TIME* writeTime, std::uint32_t* firstCluster,
                                DIR_DATE* createDate, DIR_TIME* createTime, DIR_DATE* accessDate,
                                DIR_TIME* accessTime) {
    if (index >= count_)
        return DIRLIST_NO_ENTRY;
    const DIRLIST_ENTRY& e = entries_[index];
    // A null name or a length of 0 skips the name, so the facts can be read alone.
    CopyOut(name, nameLength, e.shortName.get());
    CopyFacts(e, attributes, size, writeDate, writeTime, firstCluster, createDate, createTime,
              accessDate, accessTime);
    return DIRLIST_OK;
}

std::uint32_t DIRLIST::GetEntryWithLongName(std::uint32_t index, char* shortName,
                                            std::uint32_t shortLength, char* longName,
                                            std::uint32_t longLength, std::uint32_t* attributes,
                                            std::uint32_t* size, DIR_DATE* writeDate,
                                            DIR_TIME* writeTime, std::uint32_t* firstCluster,
                                            DIR_DATE* createDate, DIR_TIME* createTime,
                                            DIR_DATE* accessDate, DIR_TIME* accessTime) {
    if (shortName == nullptr || longName == nullptr)
        return DIRLIST_BAD_ARGUMENT;
    // The index is tested first, so entries_ is not read beyond the count. An entry that came in
    // through Add has no long name and answers like a missing one.
    if (index >= count_ || !entries_[index].longName)
        return DIRLIST_NO_ENTRY;
    const DIRLIST_ENTRY& e = entries_[index];
    CopyOut(shortName, shortLength, e.shortName.get());
    CopyOut(longName, longLength, e.longName.get());
    CopyFacts(e, attributes, size, writeDate, writeTime, firstCluster, createDate, createTime,
              accessDate, accessTime);
    return DIRLIST_OK;
}

// ---- Matching.

namespace {

// Folds ASCII letters only; other bytes must be equal in both case modes.
unsigned char Upper(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

bool Same(char a, char b, std::uint32_t caseMode) {
    auto x = static_cast<unsigned char>(a);
    auto y = static_cast<unsigned char>(b);
    return caseMode == 1 ? x == y : Upper(x) == Upper(y);
}

std::uint32_t MatchFrom(const char* p, const char* n, std::uint32_t caseMode);

std::uint32_t StarStep(const char* p, const char* n, std::uint32_t caseMode) {
    // Takes a whole run of '*' and '?' at once. Each '?' uses up one character of the name, so
    // "*?" needs at least one character.
    for (; *p == '*' || *p == '?'; ++p) {
        if (*p == '?') {
            if (*n == '\0')
                return 2;
            ++n;
        }
    }
    if (*p == '\0')
        return 1;
    // A backslash right after the stars is skipped and the search looks for the character behind
    // it; MatchFrom compares a backslash like any other character.
    if (*p == '\\') {
        ++p;
        if (*p == '\0')
            return 3;
    }
    // Every inner star step ends with a final answer, so this stays linear per position.
    for (; *n != '\0'; ++n) {
        if (Same(*p, *n, caseMode)) {
            std::uint32_t r = MatchFrom(p, n, caseMode);
            // Answers 4 and 5 only rule out this start, so the search moves on. For "*ab" and
            // "abab", the start at 0 gives 4 because "ab" is left over, and the start at 2 gives
            // 1. After a 2 the name was already too short, and later starts leave even less of it.
            if (r == 1 || r == 2 || r == 3)
                return r;
        }
    }
    return 2;
}

std::uint32_t MatchFrom(const char* p, const char* n, std::uint32_t caseMode) {
    for (;;) {
        // The pattern's end is tested before the name's, so both ending together counts as a
        // match.
        if (*p == '\0')
            return *n == '\0' ? 1 : 4;
        // A single closing '*' may stand for nothing: "ab*" matches "ab".
        if (*n == '\0')
            return (p[0] == '*' && p[1] == '\0') ? 1 : 2;
        if (*p == '*')
            return StarStep(p, n, caseMode);
        if (*p != '?' && !Same(*p, *n, caseMode))
            return 5;
        ++p;
        ++n;
    }
}

// The sort elements are themselves char pointers, hence the extra level. The result points at the
// last backslash, not behind it, and is null for a null path or one without a backslash.
const char* LastPart(const void* element) {
    const char* path = *static_cast<const char* const*>(element);
    if (path == nullptr)
        return nullptr;
    return std::strrchr(path, '\\');
}

int CompareWords(const void* a, const void* b) {
    std::uint32_t x;
    std::uint32_t y;
    // Copied out bytewise, so the records need no particular alignment.
    std::memcpy(&x, static_cast<const char*>(a) + 4, 4);
    std::memcpy(&y, static_cast<const char*>(b) + 4, 4);
    // Compared, not subtracted: for 1 and 0xFFFFFFFF the 32-bit difference is 2, which would give
    // the wrong sign.
    return x < y ? -1 : (x > y ? 1 : 0);
}

int CompareNames(const void* a, const void* b) {
    const char* x = LastPart(a);
    const char* y = LastPart(b);
    if (x == nullptr || y == nullptr)
        return 0;
    return std::strcmp(x + 1, y + 1);
}

} // namespace

std::uint32_t WildcardMatch(const char* pattern, const char* name, std::uint32_t caseMode) {
    if (pattern == nullptr || name == nullptr)
        return 5;
    return MatchFrom(pattern, name, caseMode);
}

int CompareSecondWordAscending(const void* a, const void* b) {
    return CompareWords(a, b);
}
int CompareSecondWordDescending(const void* a, const void* b) {
    // Swapping the arguments reverses the order and leaves equal records equal.
    return CompareWords(b, a);
}
int CompareFileNameAscending(const void* a, const void* b) {
    return CompareNames(a, b);
}
int CompareFileNameDescending(const void* a, const void* b) {
    return CompareNames(b, a);
}
