// Removing files and empty directories: their entries leave the parents' indexes, then the
// record and everything it holds is released.
#include "engine/fs/ntfs/NtfsBtree.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/fs/ntfs/NtfsIndex.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <vector>

namespace {

constexpr std::uint32_t kDirectoryNotEmpty = 314;
constexpr std::uint32_t kFileNotFound = 504;
constexpr char16_t kI30[] = u"$I30";

std::uint32_t AnyEntry(void* context, std::uint8_t* entry) {
    if (ntfsGet16(entry + 10) == 0)
        return 0;
    *static_cast<bool*>(context) = true;
    return 14;
}

} // namespace

std::uint32_t NTFS_FILESYSTEM::DeleteFrsFromIndexes(std::uint32_t number, std::uint32_t directory) {
    NTFS_FRS* frs = nullptr;
    if (std::uint32_t r = OpenFrs(number, kFrsOpenReadInUse, &frs))
        return r;
    std::vector<std::vector<std::uint8_t>> names;
    std::uint32_t r = frs->GetFileNameValues(&names);
    const std::uint16_t sequence = ntfsGet16(frs->GetFrsBuf(0) + 16);
    // The names whose entries left, so that a later failure can put them back: a refused
    // removal leaves every index and the record as they were.
    std::vector<const std::vector<std::uint8_t>*> removed;
    for (const std::vector<std::uint8_t>& name : names) {
        if (r != 0)
            break;
        const std::uint32_t parent = ntfsGet32(name.data());
        if (directory != 0xFFFFFFFFu && parent != directory)
            continue;
        r = ChangeNameEntry(name, number, sequence, false);
        if (r == 0)
            removed.push_back(&name);
    }
    std::uint32_t gone = static_cast<std::uint32_t>(removed.size());
    if (r != 0) {
        for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
            const std::uint32_t back = ChangeNameEntry(**it, number, sequence, true);
            if (back == 0)
                --gone;
            else
                DbgPrint("NTFS_FILESYSTEM::DeleteFrsFromIndexes: [Error] Could not put an entry "
                         "back. jtRet == %d, File = %lu\n",
                         static_cast<int>(back), static_cast<unsigned long>(number));
        }
    } else if (gone == 0) {
        r = kFileNotFound;
    }
    std::uint32_t flushed = 0;
    if (gone != 0) {
        std::uint8_t* base = frs->GetFrsBuf(0);
        const std::uint16_t links = ntfsGet16(base + 18);
        ntfsPut16(base + 18, static_cast<std::uint16_t>(links > gone ? links - gone : 0));
        frs->MarkModified();
        flushed = frs->Flush();
    }
    if (r != 0)
        DbgPrint("NTFS_FILESYSTEM::DeleteFrsFromIndexes: [Error] jtRet == %d, File = %lu\n",
                 static_cast<int>(r), static_cast<unsigned long>(number));
    const std::uint32_t closed = CloseFrs(frs);
    if (r == 0)
        r = flushed != 0 ? flushed : closed;
    return r;
}

std::uint32_t NTFS_FILESYSTEM::ChangeNameEntry(const std::vector<std::uint8_t>& name,
                                               std::uint32_t number, std::uint16_t sequence,
                                               bool insert) {
    NTFS_FRS* dir = nullptr;
    if (std::uint32_t r = OpenFrs(ntfsGet32(name.data()), kFrsOpenReadInUse, &dir))
        return r;
    NTFS_INDEX* index = nullptr;
    std::uint32_t r = dir->OpenIndex(0, 4, kI30, &index);
    if (r == 0) {
        std::uint8_t entry[616];
        ntfsBuildNameEntry(name.data(), number, sequence, entry);
        r = insert ? ntfsBtreeInsert(index, entry) : ntfsBtreeDelete(index, entry);
    }
    dir->CloseIndex(index);
    const std::uint32_t closed = CloseFrs(dir);
    return r != 0 ? r : closed;
}

std::uint32_t NTFS_FILESYSTEM::DeleteFile(const char* path) {
    if (path == nullptr)
        return NTFS_BAD_ARGUMENT;
    std::uint32_t number = 0, parent = 0;
    if (std::uint32_t r = FindFile(path, &number, &parent, kNtfsRootFrs)) {
        DbgPrint("NTFS_FILESYSTEM::DeleteFile [Error] Could not find file %s\n", path);
        return r;
    }
    if (number < 16)
        return NTFS_BAD_ARGUMENT;
    // Entries leave the indexes first: refuse before anything changes.
    if (clusterSize_ > 4096)
        return NTFS_BAD_CLUSTER_SIZE;
    std::uint32_t directory = 0;
    if (std::uint32_t r = IsDirectory(number, &directory))
        return r;
    if (directory) {
        NTFS_FRS* dir = nullptr;
        if (std::uint32_t r = OpenFrs(number, kFrsOpenReadInUse, &dir))
            return r;
        NTFS_INDEX* index = nullptr;
        bool any = false;
        std::uint32_t r = dir->OpenIndex(0, 4, kI30, &index);
        if (r == 0) {
            r = EnumerateIndex(index, AnyEntry, nullptr, &any);
            if (r == 14)
                r = 0;
        }
        dir->CloseIndex(index);
        CloseFrs(dir);
        if (r != 0)
            return r;
        if (any)
            return kDirectoryNotEmpty;
    }
    return DeleteFrsAndEntries(number, true, true);
}

std::uint32_t NTFS_FILESYSTEM::DeleteFrsAndEntries(std::uint32_t number, bool freeClusters,
                                                   bool writeMftBitmap) {
    std::vector<std::vector<std::uint8_t>> names;
    {
        NTFS_FRS* frs = nullptr;
        if (std::uint32_t r = OpenFrs(number, kFrsOpenReadInUse, &frs))
            return r;
        const std::uint32_t r = frs->GetFileNameValues(&names);
        CloseFrs(frs);
        if (r != 0)
            return r;
    }
    std::uint32_t r = DeleteFrsFromIndexes(number, 0xFFFFFFFFu);
    const bool indexed = r == 0;
    if (r == kFileNotFound) {
        DbgPrint("NTFS_FILESYSTEM::DeleteFile: No directories refer to FRS# %lu\n",
                 static_cast<unsigned long>(number));
        r = 0;
    }
    if (r != 0)
        return r;
    r = DeleteFrs(number, freeClusters, writeMftBitmap);
    if (r != 0 && indexed) {
        // A record that is still in use (its release failed before or was undone) gets its
        // entries back, so that a failed delete leaves the folders as they were.
        NTFS_FRS* frs = nullptr;
        if (OpenFrs(number, kFrsOpenReadInUse, &frs) == 0) {
            CloseFrs(frs);
            std::vector<std::uint32_t> parents;
            for (const std::vector<std::uint8_t>& name : names) {
                const std::uint32_t parent = ntfsGet32(name.data());
                if (std::find(parents.begin(), parents.end(), parent) != parents.end())
                    continue;
                parents.push_back(parent);
                if (const std::uint32_t back = AddFrsToIndex(number, parent))
                    DbgPrint("NTFS_FILESYSTEM::DeleteFile: [Error] Could not put the entries of "
                             "FRS# %lu back. jtRet == %d\n",
                             static_cast<unsigned long>(number), static_cast<int>(back));
            }
        }
    }
    return r;
}
