#pragma once
// The growable list of directory entries that file systems fill and FileMatch reads, and the
// wildcard matcher. They are built with the directory listing code; until then a list takes no
// entries (Add answers DIRLIST_NOT_AVAILABLE) and the matcher matches nothing.

#include <cstdint>

struct DIR_DATE;
struct DIR_TIME;

inline constexpr std::uint32_t DIRLIST_NOT_AVAILABLE = 1;

class DIRLIST {
public:
    DIRLIST();
    ~DIRLIST();
    DIRLIST(const DIRLIST&) = delete;
    DIRLIST& operator=(const DIRLIST&) = delete;

    void SetDetailed(bool detailed) { detailed_ = detailed; }
    bool IsDetailed() const { return detailed_; }
    std::uint32_t Add(const char* name, std::uint32_t attributes, std::uint32_t sizeLow,
                      std::uint32_t sizeHigh, const DIR_DATE* writeDate = nullptr,
                      const DIR_TIME* writeTime = nullptr, std::uint32_t firstCluster = 0xFFFFFFFFu,
                      const DIR_DATE* createDate = nullptr, const DIR_TIME* createTime = nullptr,
                      const DIR_DATE* accessDate = nullptr, const DIR_TIME* accessTime = nullptr);
    std::uint32_t GetEntry(std::uint32_t index, char* name, std::uint32_t nameLength,
                           std::uint32_t* attributes, std::uint32_t* size = nullptr,
                           DIR_DATE* writeDate = nullptr, DIR_TIME* writeTime = nullptr,
                           std::uint32_t* firstCluster = nullptr, DIR_DATE* createDate = nullptr,
                           DIR_TIME* createTime = nullptr, DIR_DATE* accessDate = nullptr,
                           DIR_TIME* accessTime = nullptr);
    std::uint32_t GetCount() const { return count_; }

private:
    std::uint32_t count_ = 0;
    bool detailed_ = false;
};

// 1 when name matches pattern ('*', '?'); caseMode 1 exact, 0 ignore case.
std::uint32_t WildcardMatch(const char* pattern, const char* name, std::uint32_t caseMode);
