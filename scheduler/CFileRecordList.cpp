/*
 * Builds a list of file records by putting each one at its sorted place as it is found, so no
 * separate sort follows. ListFolder makes two passes over a folder, first for subfolders and then
 * for files matching the pattern; both feed AddSorted, as AddFile does. One list needs the same
 * order throughout, because the search for a place relies on the records already there.
 */
#include "scheduler/CFileRecordList.h"

#include <cstring>

namespace scheduler {

using namespace platform;

// Walks from the front to the first record that before accepts, and equal keys are accepted too,
// so a newcomer goes ahead of its equals. With order 2 and sizes 10, 20, 30, a record of size 20
// lands at index 1. An order outside 2 to 5 never stops the walk and appends.
int CFileRecordList::AddSorted(const CFileRecord& record, int order) {
    auto before = [&](const CFileRecord& e) {
        int cmp = std::strcmp(e.path.c_str(), record.path.c_str());
        switch (order) {
        case 2:
            return e.size >= record.size;
        case 3:
            return e.size <= record.size;
        case 4:
            return cmp >= 0;
        case 5:
            return cmp <= 0;
        default:
            return false;
        }
    };
    std::size_t i = 0;
    while (i < records_.size() && !before(records_[i]))
        ++i;
    records_.insert(records_.begin() + static_cast<std::ptrdiff_t>(i), record);
    return static_cast<int>(i);
}

int CFileRecordList::ListFolder(const std::string& folder, const std::string& pattern,
                                bool recursive, int order, bool includeFolders,
                                const std::atomic<bool>* cancel, std::atomic<long>* counter) {
    int count = 0;
    auto cancelled = [cancel] { return cancel && cancel->load(); };
    WIN32_FIND_DATAA data;
    // Searches with * instead of pattern, so subfolders whose own names do not match are still
    // found and entered.
    if (HANDLE find = Host().FindFirstFile((folder + "*").c_str(), &data)) {
        do {
            std::string name = data.cFileName;
            // In a do-while, continue jumps to the condition, so a skipped entry still moves the
            // find on.
            if (name == "." || name == ".." || !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                continue;
            if (includeFolders) {
                CFileRecord r;
                r.SetFromFindData(data, folder, 0);
                AddSorted(r, order);
                ++count;
                if (counter)
                    counter->fetch_add(1);
            }
            if (recursive && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                count += ListFolder(folder + name + "\\", pattern, recursive, order, includeFolders,
                                    cancel, counter);
        } while (!cancelled() && Host().FindNextFile(find, &data));
        Host().FindClose(find);
    }
    // A cancelled listing keeps the records added so far and returns their number.
    if (cancelled())
        return count;
    if (HANDLE find = Host().FindFirstFile((folder + pattern).c_str(), &data)) {
        do {
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                continue;
            CFileRecord r;
            r.SetFromFindData(data, folder, 0);
            AddSorted(r, order);
            ++count;
            if (counter)
                counter->fetch_add(1);
        } while (!cancelled() && Host().FindNextFile(find, &data));
        Host().FindClose(find);
    }
    return count;
}

int CFileRecordList::AddFile(const std::string& path, int order) {
    CFileRecord r;
    r.Load(path, 0);
    return AddSorted(r, order);
}

} // namespace scheduler
