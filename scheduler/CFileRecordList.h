#pragma once
// A growable list of file records, filled from a folder (recursively when asked) in one of four
// sort orders. Folder links are not descended into: a link to a parent would never end.

#include "scheduler/CFileRecord.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace scheduler {

class CFileRecordList {
public:
    // Orders: 2 size ascending, 3 size descending, 4 path ascending, 5 path descending, other
    // values append.
    virtual ~CFileRecordList() = default;
    virtual int AddSorted(const CFileRecord& record, int order);
    // Records of the files of folder (ending in "\") matching pattern, with its subfolders
    // when recursive; the folders themselves too with includeFolders. The number added.
    int ListFolder(const std::string& folder, const std::string& pattern, bool recursive, int order,
                   bool includeFolders, const std::atomic<bool>* cancel,
                   std::atomic<long>* counter);
    // Adds the record of path (an empty one when nothing is found).
    int AddFile(const std::string& path, int order);

    int GetSize() const { return static_cast<int>(records_.size()); }
    const CFileRecord& operator[](int i) const { return records_[static_cast<std::size_t>(i)]; }

private:
    std::vector<CFileRecord> records_;
};

} // namespace scheduler
