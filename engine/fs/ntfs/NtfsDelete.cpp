// Removing files and empty directories: their entries leave the parents' indexes, then the
// record and everything it holds is released.
#include "engine/fs/ntfs/NtfsBtree.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/fs/ntfs/NtfsIndex.h"
#include "engine/support/DbgPrint.h"

#include <vector>

namespace {

// Deletion runs from names to record: DeleteFile resolves the path and refuses what may not go,
// then DeleteFrsAndEntries takes the name entries out of the parents' $I30 indexes and hands the
// record to DeleteFrs. RemoveEntries collects an undo image for each entry it removes and lowers
// the record's link count. If a later step fails, PutEntriesBack replays those images in reverse,
// so entries, link count and record stay in agreement. The order matters: once the record is
// released, its names can no longer lead to the index entries.
constexpr std::uint32_t kDirectoryNotEmpty = 314;
constexpr std::uint32_t kFileNotFound = 504;
constexpr char16_t kI30[] = u"$I30";

// Enumeration callback that stops at the first real entry. A zero key length at offset 10 marks an
// entry without a name, such as the end entry of a node, so it does not count. The 14 only means
// "stop", and DeleteFile turns it back into success.
std::uint32_t AnyEntry(void* context, std::uint8_t* entry) {
    if (ntfsGet16(entry + 10) == 0)
        return 0;
    *static_cast<bool*>(context) = true;
    return 14;
}

} // namespace

// Passes no list to receive the undo images, so once this succeeds the removal cannot be taken
// back by the caller.
std::uint32_t NTFS_FILESYSTEM::DeleteFrsFromIndexes(std::uint32_t number, std::uint32_t directory) {
    return RemoveEntries(number, directory, nullptr);
}

// Removes the entry of each name whose parent is `directory`; 0xFFFFFFFF selects every parent.
// `done` may be null and is filled only when the removal and the record's flush both succeeded.
std::uint32_t NTFS_FILESYSTEM::RemoveEntries(std::uint32_t number, std::uint32_t directory,
                                             std::vector<NTFS_REMOVED_ENTRY>* done) {
    NTFS_FRS* frs = nullptr;
    if (std::uint32_t r = OpenFrs(number, kFrsOpenReadInUse, &frs))
        return r;
    std::vector<std::vector<std::uint8_t>> names;
    std::uint32_t r = frs->GetFileNameValues(&names);
    const std::uint16_t sequence = ntfsGet16(frs->GetFrsBuf(0) + 16);
    // What each removal wrote, so that a later failure can take it back: a refused removal
    // leaves every index and the record as they were.
    std::vector<NTFS_REMOVED_ENTRY> removed;
    for (const std::vector<std::uint8_t>& name : names) {
        if (r != 0)
            break;
        // A file name value begins with the reference of its parent directory, whose low 32 bits
        // are taken as the record number.
        const std::uint32_t parent = ntfsGet32(name.data());
        if (directory != 0xFFFFFFFFu && parent != directory)
            continue;
        NTFS_REMOVED_ENTRY entry{parent, {}};
        r = RemoveNameEntry(name, number, sequence, &entry.undo);
        if (r == 0)
            removed.push_back(std::move(entry));
    }
    // No name matched, which is told apart from a failed removal: DeleteFrsAndEntries accepts this
    // result for a record that no directory refers to.
    if (r == 0 && removed.empty())
        r = kFileNotFound;
    std::uint8_t* base = frs->GetFrsBuf(0);
    const std::uint16_t links = ntfsGet16(base + 18);
    // Taken before the flush below, so that the old link count can be written back with the
    // sequences the record had until then.
    const NTFS_FRS::Sequences usn = frs->GetUpdateSequences();
    if (r == 0) {
        const auto gone = static_cast<std::uint16_t>(removed.size());
        // Each removed name costs one link. The clamp keeps the 16-bit count from wrapping: 3
        // links less 2 names leave 1, while 1 link less 2 names gives 0 and not 65535.
        ntfsPut16(base + 18, static_cast<std::uint16_t>(links > gone ? links - gone : 0));
        frs->MarkModified();
        r = frs->Flush();
        if (r != 0) {
            ntfsPut16(base + 18, links);
            frs->FlushWithSequences(usn);
        }
    }
    if (r != 0) {
        if (r != kFileNotFound)
            DbgPrint("NTFS_FILESYSTEM::DeleteFrsFromIndexes: [Error] jtRet == %d, File = %lu\n",
                     static_cast<int>(r), static_cast<unsigned long>(number));
        PutEntriesBack(number, removed);
    }
    const std::uint32_t closed = CloseFrs(frs);
    if (r == 0 && done != nullptr)
        *done = std::move(removed);
    return r != 0 ? r : closed;
}

// Removes one name from its parent's index. The entry is rebuilt from the name value, the record
// number and the sequence, and `undo` receives what ntfsBtreeUndo later needs to reverse the
// deletion.
std::uint32_t NTFS_FILESYSTEM::RemoveNameEntry(const std::vector<std::uint8_t>& name,
                                               std::uint32_t number, std::uint16_t sequence,
                                               NtfsIndexUndo* undo) {
    NTFS_FRS* dir = nullptr;
    if (std::uint32_t r = OpenFrs(ntfsGet32(name.data()), kFrsOpenReadInUse, &dir))
        return r;
    NTFS_INDEX* index = nullptr;
    std::uint32_t r = dir->OpenIndex(0, 4, kI30, &index);
    if (r == 0) {
        // The longest name needs a 16-byte entry header, 66 fixed bytes and 255 units of two
        // bytes, 592 bytes in all, which fits here.
        std::uint8_t entry[616];
        ntfsBuildNameEntry(name.data(), number, sequence, entry);
        r = ntfsBtreeDelete(index, entry, undo);
    }
    dir->CloseIndex(index);
    const std::uint32_t closed = CloseFrs(dir);
    return r != 0 ? r : closed;
}

// Goes backwards because two names can share a directory: the second undo image describes the
// index as the first removal left it, so it has to be applied first. A failure is logged and the
// loop goes on, to restore as many entries as possible.
void NTFS_FILESYSTEM::PutEntriesBack(std::uint32_t number,
                                     const std::vector<NTFS_REMOVED_ENTRY>& removed) {
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
        NTFS_FRS* dir = nullptr;
        std::uint32_t r = OpenFrs(it->parent, kFrsOpenReadInUse, &dir);
        if (r == 0) {
            NTFS_INDEX* index = nullptr;
            r = dir->OpenIndex(0, 4, kI30, &index);
            if (r == 0)
                r = ntfsBtreeUndo(index, it->undo);
            dir->CloseIndex(index);
            CloseFrs(dir);
        }
        if (r != 0)
            DbgPrint("NTFS_FILESYSTEM::DeleteFrsFromIndexes: [Error] Could not put an entry of "
                     "FRS# %lu back. jtRet == %d\n",
                     static_cast<unsigned long>(number), static_cast<int>(r));
    }
}

std::uint32_t NTFS_FILESYSTEM::DeleteFile(const char* path) {
    if (path == nullptr)
        return NTFS_BAD_ARGUMENT;
    std::uint32_t number = 0, parent = 0;
    if (std::uint32_t r = FindFile(path, &number, &parent, kNtfsRootFrs)) {
        DbgPrint("NTFS_FILESYSTEM::DeleteFile [Error] Could not find file %s\n", path);
        return r;
    }
    // NTFS keeps the first 16 records for its own metadata files, the root directory among them.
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
            // AnyEntry's stop code is no error; `any` carries the answer.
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

// The caller must have ruled out a directory with contents, since nothing here looks into the
// index of the record itself.
std::uint32_t NTFS_FILESYSTEM::DeleteFrsAndEntries(std::uint32_t number, bool freeClusters,
                                                   bool writeMftBitmap) {
    NTFS_FRS::Sequences usn;
    {
        NTFS_FRS* frs = nullptr;
        if (std::uint32_t r = OpenFrs(number, kFrsOpenReadInUse, &frs))
            return r;
        // The record is opened just to note its sequences before RemoveEntries flushes it, for use
        // if DeleteFrs fails much later.
        usn = frs->GetUpdateSequences();
        CloseFrs(frs);
    }
    std::vector<NTFS_REMOVED_ENTRY> removed;
    std::uint32_t r = RemoveEntries(number, 0xFFFFFFFFu, &removed);
    if (r == kFileNotFound) {
        DbgPrint("NTFS_FILESYSTEM::DeleteFile: No directories refer to FRS# %lu\n",
                 static_cast<unsigned long>(number));
        r = 0;
    }
    if (r != 0)
        return r;
    r = DeleteFrs(number, freeClusters, writeMftBitmap);
    if (r != 0 && !removed.empty()) {
        // A record still in use (its release failed before a change or was undone) gets its
        // entries and its link count back, so that a failed delete leaves the folders as they
        // were.
        NTFS_FRS* frs = nullptr;
        if (OpenFrs(number, kFrsOpenReadInUse, &frs) == 0) {
            std::uint8_t* base = frs->GetFrsBuf(0);
            ntfsPut16(base + 18, static_cast<std::uint16_t>(ntfsGet16(base + 18) + removed.size()));
            frs->MarkModified();
            const std::uint32_t w = frs->FlushWithSequences(usn);
            CloseFrs(frs);
            // The entries return only after the raised link count has reached the disk, so that no
            // index names a record whose count leaves them out.
            if (w == 0)
                PutEntriesBack(number, removed);
        }
    }
    return r;
}
