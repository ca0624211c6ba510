// Creating, deleting, renaming and copying entries, and the 8.3 names of long names.

#include "engine/fs/fat/FatDirOpsDetail.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/fs/fat/FatOpenFile.h"
#include "engine/fs/fat/FatShortName.h"
#include "engine/support/CodePage.h"
#include "engine/support/DbgPrint.h"

#include <cstring>
#include <new>
#include <string>

using namespace fat;
using namespace fatdir;

namespace {

// Returned by FileCopy when the source's chain leaves the data clusters or runs longer than the
// volume has clusters.
constexpr std::uint32_t kBrokenSource = 304;

// An entry and where it lives.
struct Found {
    // A private copy of the raw entry; changes to it reach the disk through WriteEntry.
    std::uint8_t entry[FAT_DIR_ENTRY_SIZE] = {};
    // First cluster of the containing directory; 0 stands for the root.
    std::uint32_t dir = 0;
    std::uint32_t cluster = 0;
    // Counted from the start of `cluster`, not of the volume.
    std::uint32_t sector = 0;
    // Position within that one sector, unlike the directory-wide index that CountLfn hands out.
    std::uint32_t index = 0;
};

// LookupPath fills a whole sector and reports where in it the entry sits; the 32 bytes are copied
// out so that the sector buffer can go. On failure out->entry is left untouched, so callers check
// the result first.
std::uint32_t Locate(FAT_FILESYSTEM& fs, const char16_t* path, std::uint32_t flags, Found* out) {
    if (std::uint32_t ret = NeedFat(fs); ret != kOk) {
        return ret;
    }
    std::vector<std::uint8_t> sector(fs.GetBpb()->GetBytesPerSector());
    std::uint32_t ret = fs.LookupPath(path, sector.data(), flags, &out->dir, &out->cluster,
                                      &out->sector, &out->index);
    if (ret == kOk) {
        std::memcpy(out->entry, sector.data() + std::size_t{out->index} * FAT_DIR_ENTRY_SIZE,
                    FAT_DIR_ENTRY_SIZE);
    }
    return ret;
}

std::uint32_t Locate(FAT_FILESYSTEM& fs, const char* path, std::uint32_t flags, Found* out) {
    std::vector<char16_t> wide = ToWide(path);
    return Locate(fs, wide.data(), flags, out);
}

// Takes the entry as the open file holds it, without reading the disk again.
Found FromOpenFile(const FAT_OPEN_FILE& file) {
    Found f;
    std::memcpy(f.entry, file.entry, sizeof f.entry);
    f.dir = file.ulDirCluster;
    f.cluster = file.ulEntryCluster;
    f.sector = file.ulSectorIndex;
    f.index = file.ulEntryIndex;
    return f;
}

// Writes the entry copy back into its sector.
std::uint32_t WriteEntry(FAT_FILESYSTEM& fs, const Found& f) {
    FAT_BPB_INFO& bpb = *fs.GetBpb();
    const std::uint32_t scale = Scale(bpb);
    // Guards the copy below, which would otherwise run past the end of the sector buffer.
    if (f.index >= bpb.GetDirEntriesPerSector()) {
        return kBadArgument;
    }
    std::vector<std::uint8_t> sector(bpb.GetBytesPerSector());
    // Sector numbers of the volume are multiplied by scale to get the units that the directory
    // reads and writes take. With the cluster starting at sector 100, f.sector 3 and scale 4, the
    // entry's sector starts at 412 and is 4 units long.
    const std::uint32_t at = (bpb.ClusterToSector(f.cluster) + f.sector) * scale;
    // The sector is read first because it is written back whole, and the neighbouring entries must
    // keep their contents.
    if (std::uint32_t ret = fs.ReadDirSectors(sector.data(), at, scale); ret != kOk) {
        return ret;
    }
    std::memcpy(sector.data() + std::size_t{f.index} * FAT_DIR_ENTRY_SIZE, f.entry,
                FAT_DIR_ENTRY_SIZE);
    return fs.WriteDirSectors(sector.data(), at, scale);
}

// The long-name entries that belong to the entry: the run right in front of it whose order
// numbers count up from 1 to a last part, each with the checksum of the entry's name.
std::uint32_t CountLfn(FAT_FILESYSTEM& fs, const Found& f, std::uint32_t* index) {
    *index = fs.GetEntryIndex(f.dir, f.cluster, f.sector, f.index);
    // With no index, or with the entry in the first slot, nothing can stand in front of it. The
    // index has been handed out even when the count is 0.
    if (*index == FAT_FILESYSTEM::kNoIndex || *index == 0) {
        return 0;
    }
    // Clamped to the entry's own index, so that neither the subtraction below nor the read starts
    // before the directory.
    const std::uint32_t before = std::min<std::uint32_t>(*index, kMaxLfnParts);
    std::vector<std::uint8_t> entries(std::size_t{before} * FAT_DIR_ENTRY_SIZE);
    if (fs.ReadDirEntries(f.dir, *index - before, before, entries.data()) != kOk) {
        return 0;
    }
    const std::uint8_t sum = fatLfnChecksum(f.entry);
    // Walks backwards from the slot next to the short entry. With the entry at index 5 and a name
    // in two parts, k = 1 looks at slot 4 for order 1, and k = 2 at slot 3 for order 2 with the
    // last-part flag, which returns 2.
    for (std::uint32_t k = 1; k <= before; ++k) {
        const std::uint8_t* e = entries.data() + std::size_t{before - k} * FAT_DIR_ENTRY_SIZE;
        // One mismatch discards the whole run instead of returning a partial count, so parts left
        // over from another name are not taken for this entry's.
        if (!IsLfnEntry(e) || e[0] == kDeleted || (e[0] & 0x3F) != k || e[13] != sum) {
            return 0;
        }
        if (e[0] & FAT_LFN_LAST) {
            return k;
        }
    }
    return 0;
}

// Marks the entry and its long-name parts as deleted but leaves the cluster chain alone. `f` is
// passed by value, so the caller's copy keeps its name and first cluster for use afterwards.
std::uint32_t RemoveFound(FAT_FILESYSTEM& fs, Found f) {
    std::uint32_t index = 0;
    // Must run before the first name byte is overwritten below, since the parts are matched by a
    // checksum over that name.
    const std::uint32_t n = CountLfn(fs, f, &index);
    if (n > 0) {
        std::vector<std::uint8_t> entries(std::size_t{n} * FAT_DIR_ENTRY_SIZE);
        if (std::uint32_t ret = fs.ReadDirEntries(f.dir, index - n, n, entries.data());
            ret != kOk) {
            return ret;
        }
        for (std::uint32_t k = 0; k < n; ++k) {
            // The first byte alone marks an entry as deleted; the other 31 are written back as
            // read.
            entries[std::size_t{k} * FAT_DIR_ENTRY_SIZE] = kDeleted;
        }
        if (std::uint32_t ret = fs.WriteDirEntries(f.dir, index - n, n, entries.data());
            ret != kOk) {
            return ret;
        }
    }
    f.entry[0] = kDeleted;
    return WriteEntry(fs, f);
}

// Frees a chain from its first cluster; bounded, and a loop ends at a cluster already freed.
void FreeChain(FAT_BPB_INFO& bpb, std::uint32_t cluster) {
    for (std::uint32_t steps = 0; IsDataCluster(bpb, cluster) && steps < bpb.GetClusterCount();
         ++steps) {
        // Read before the link is cleared, or the rest of the chain would be lost. For a loop 5,
        // 6, 5 the second visit to 5 finds the 0 written by the first and stops.
        const std::uint32_t next = bpb.GetNextCluster(cluster);
        bpb.SetNextCluster(cluster, 0, false);
        if (next == 0 || next >= FAT_PAST_CHAIN) {
            break;
        }
        cluster = next;
    }
}

// The text after the last colon and the last backslash.
const char16_t* LastName(const char16_t* path) {
    // Points into the caller's string. For "A:\DIR\FILE" it ends at "FILE"; a trailing backslash
    // yields an empty name, which FileCreate rejects.
    const char16_t* name = path;
    for (const char16_t* q = path; *q != 0; ++q) {
        if (*q == u':' || *q == u'\\') {
            name = q + 1;
        }
    }
    return name;
}

// The first cluster of a directory as its children's ".." entries record it: 0 for the root.
std::uint32_t ParentLink(const FAT_BPB_INFO& bpb, std::uint32_t dir) {
    return (dir == 0 || (bpb.GetFatType() == kFat32 && dir == bpb.GetRootCluster())) ? 0 : dir;
}

// Whether directory `dir` lies inside the tree of directory `moved` (or is it), by following
// the ".." entries up to the root.
bool IsInside(FAT_FILESYSTEM& fs, std::uint32_t dir, std::uint32_t moved) {
    FAT_BPB_INFO& bpb = *fs.GetBpb();
    std::vector<std::uint8_t> sector(bpb.GetBytesPerSector());
    const std::uint32_t scale = Scale(bpb);
    // With `moved` 10 and a `dir` of 30 whose parent is 20, itself a child of 10, the walk goes
    // 30, 20, 10 and returns true. The step limit ends a walk through ".." entries that form a
    // circle.
    for (std::uint32_t steps = 0; steps <= bpb.GetClusterCount(); ++steps) {
        dir = ParentLink(bpb, dir);
        if (dir == moved) {
            return true;
        }
        if (!IsDataCluster(bpb, dir) ||
            fs.ReadDirSectors(sector.data(), bpb.ClusterToSector(dir) * scale, scale) != kOk) {
            return false;
        }
        // The ".." entry is the second one in a directory's first cluster.
        const std::uint8_t* dots = sector.data() + FAT_DIR_ENTRY_SIZE;
        if (dots[0] != '.' || dots[1] != '.') {
            return false;
        }
        dir = FirstCluster(bpb, dots);
    }
    // More steps than there are clusters means the parent links loop; answering true makes
    // FileRename refuse the move.
    return true;
}

} // namespace

std::uint32_t FAT_FILESYSTEM::FileCreate(const char* path, std::uint8_t attributes) {
    if (path == nullptr || *path == '\0') {
        return kNoPath;
    }
    std::vector<char16_t> wide = ToWide(path);
    return FileCreate(wide.data(), attributes);
}

// The steps build on each other: the name must be absent, the parent directory is resolved, the
// short and long entries are built in memory, a free run is found for them, and then the disk is
// written. A directory also gets a first cluster of its own holding "." and "..".
std::uint32_t FAT_FILESYSTEM::FileCreate(const char16_t* path, std::uint8_t attributes) {
    if (path == nullptr || *path == 0) {
        return kNoPath;
    }
    if (std::uint32_t ret = NeedFat(*this); ret != kOk) {
        return ret;
    }
    // A label is stored as a raw 11-byte name: it gets no long-name entries, and its path is not
    // searched for a parent, so `dir` stays 0.
    const bool raw = (attributes & kAttrLabel) != 0;
    Found existing;
    std::uint32_t ret = Locate(*this, path, raw ? attributes : 0, &existing);
    if (ret == kOk) {
        return kPathExists;
    }
    // Not finding the name is the one result that lets creation go on; other failures say nothing
    // about whether the name is free.
    if (ret != kNotFound) {
        return ret;
    }
    std::uint32_t dir = 0;
    const char16_t* name = LastName(path);
    if (!raw) {
        const char16_t* start = path;
        for (const char16_t* q = path; *q != 0; ++q) {
            if (*q == u':') {
                start = q + 1;
                break;
            }
        }
        const char16_t* slash = nullptr;
        for (const char16_t* q = start; *q != 0; ++q) {
            if (*q == u'\\') {
                slash = q;
            }
        }
        // A lone leading backslash means the root, so `dir` stays 0. "C:\FILE" takes that route,
        // while "C:\A\B\FILE" looks up "\A\B" as the parent.
        if (slash != nullptr && slash != start) {
            std::u16string parentPath(start, slash);
            Found parent;
            if ((ret = Locate(*this, parentPath.c_str(), 0x10, &parent)) != kOk) {
                return ret;
            }
            dir = FirstCluster(*bpb_, parent.entry);
            // Without this check a parent entry with first cluster 0 would be taken for the root.
            if (!IsDataCluster(*bpb_, dir)) {
                return kNotFound;
            }
        }
    }
    const std::u16string longName(name);
    // Names of dots and blanks only ("." and ".." among them) name no file.
    if (longName.find_first_not_of(u". ") == std::u16string::npos ||
        (raw && !fatIsValidShortNameW(name, true)) || !fatIsValidLongName(name)) {
        return kInvalidName;
    }
    char shortName[13] = {};
    std::vector<std::uint8_t> entries;
    std::uint32_t lfnCount = 0;
    std::uint8_t field[11];
    if (raw) {
        cpConvertString(CP_KIND_DOS, shortName, CP_KIND_UCS2, name, sizeof shortName);
        fatFormatNameField(shortName, field, FAT_NAME_RAW);
    } else {
        bool caseChanged = false;
        bool lossy = false;
        if ((ret = wGetBasisNameFromLFN(name, shortName, dir, &caseChanged, &lossy)) != kOk) {
            return ret;
        }
        // A name of only dots and blanks leaves no basis.
        if (shortName[0] == '\0' || shortName[0] == '.') {
            return kInvalidName;
        }
        fatFormatNameField(shortName, field, 0);
        // Long-name entries are needed when the short name alone can't give back the name as
        // typed. They are built from the finished field, because each part carries its checksum.
        if (caseChanged || lossy) {
            if ((ret = fatBuildLfnEntries(name, field, &entries, &lfnCount)) != kOk) {
                return ret;
            }
        }
    }
    // One more slot for the short entry, which comes after its long parts. With two parts n is 3,
    // the buffer is 96 bytes and the short entry starts at offset 64.
    const std::uint32_t n = lfnCount + 1;
    std::uint32_t runCluster = 0;
    std::uint32_t runIndex = 0;
    // The slots must be adjacent, since CountLfn recognises long parts by their place right in
    // front of the short entry.
    if ((ret = FindContiguousFreeEntries(dir, n, &runCluster, &runIndex, 2)) != kOk) {
        return ret;
    }
    // Keeps the long parts and adds a zeroed short entry, so size and first cluster start at 0.
    entries.resize(std::size_t{n} * FAT_DIR_ENTRY_SIZE, 0);
    std::uint8_t* e = entries.data() + std::size_t{lfnCount} * FAT_DIR_ENTRY_SIZE;
    std::memcpy(e, field, 11);
    e[11] = attributes;
    StampWrite(e);
    std::uint32_t newCluster = 0;
    if (attributes & kAttrDirectory) {
        newCluster = bpb_->FindFreeCluster(0);
        if (!IsDataCluster(*bpb_, newCluster)) {
            return kNoDiskSpace;
        }
        // Claimed as a one-cluster chain before the entry that points to it is written.
        bpb_->SetNextCluster(newCluster, kEndOfChain, true);
        SetFirstCluster(*bpb_, e, newCluster);
    }
    ret = WriteDirEntries(runCluster, runIndex, n, entries.data());
    if (ret == kOk && newCluster != 0) {
        // The whole cluster is zeroed because a zero first byte marks the end of a directory; old
        // data there would be read as entries.
        std::vector<std::uint8_t> cluster(bpb_->GetBytesPerCluster(), 0);
        std::uint8_t* dot = cluster.data();
        std::memset(dot, ' ', 11);
        dot[0] = '.';
        dot[11] = kAttrDirectory;
        StampWrite(dot);
        SetFirstCluster(*bpb_, dot, newCluster);
        std::uint8_t* dotdot = dot + FAT_DIR_ENTRY_SIZE;
        std::memcpy(dotdot, dot, FAT_DIR_ENTRY_SIZE);
        dotdot[1] = '.';
        // ".." starts as a copy of ".", so its cluster must be replaced with the parent's.
        SetFirstCluster(*bpb_, dotdot, ParentLink(*bpb_, dir));
        const std::uint32_t scale = Scale(*bpb_);
        ret = WriteDirSectors(cluster.data(), bpb_->ClusterToSector(newCluster) * scale,
                              bpb_->GetSectorsPerCluster() * scale);
    }
    // Gives the claimed cluster back if either write failed.
    if (ret != kOk && newCluster != 0) {
        bpb_->SetNextCluster(newCluster, 0, false);
    }
    // Runs after a failure too, so that the release above is flushed; the earlier error takes
    // precedence over the flush result.
    const std::uint32_t flushed = FlushFat();
    return ret != kOk ? ret : flushed;
}

// Removes just the directory entries; the file's clusters stay allocated and the FAT is not
// flushed here.
std::uint32_t FAT_FILESYSTEM::RemoveEntry(FAT_OPEN_FILE* file) {
    if (file == nullptr || NeedFat(*this) != kOk) {
        return kBadArgument;
    }
    return RemoveFound(*this, FromOpenFile(*file));
}

std::uint32_t FAT_FILESYSTEM::FileDelete(const char* path, std::uint32_t flags) {
    if (path == nullptr) {
        return kBadArgument;
    }
    Found f;
    if (std::uint32_t ret = Locate(*this, path, flags, &f); ret != kOk) {
        return ret;
    }
    // The dot entries are part of their directory, not names of their own.
    if (f.entry[0] == '.') {
        return kBadArgument;
    }
    // The entry goes before its chain, so a failed removal leaves the file with its clusters. The
    // first cluster is still readable below because RemoveFound worked on a copy.
    if (std::uint32_t ret = RemoveFound(*this, f); ret != kOk) {
        return ret;
    }
    FreeChain(*bpb_, FirstCluster(*bpb_, f.entry));
    return FlushFat();
}

// Works by creating a new entry, moving the old entry's contents into it and removing the old one,
// which also covers a move to another directory. The data clusters themselves are not copied.
std::uint32_t FAT_FILESYSTEM::FileRename(const char* oldPath, const char* newPath,
                                         std::uint32_t flags) {
    if (oldPath == nullptr || newPath == nullptr) {
        return kBadArgument;
    }
    Found old;
    if (std::uint32_t ret = Locate(*this, oldPath, flags, &old); ret != kOk) {
        return ret;
    }
    if (old.entry[0] == '.') {
        return kBadArgument;
    }
    const bool directory = (old.entry[11] & kAttrDirectory) != 0;
    const std::uint32_t moved = FirstCluster(*bpb_, old.entry);
    // For a directory this also allocates a fresh first cluster, which the rename does not need;
    // it is remembered in `allocated` and released further down.
    std::uint32_t ret = FileCreate(newPath, old.entry[11]);
    if (ret != kOk) {
        return ret;
    }
    Found created;
    if ((ret = Locate(*this, newPath, 0, &created)) != kOk) {
        return ret;
    }
    const std::uint32_t allocated = directory ? FirstCluster(*bpb_, created.entry) : 0;
    // A directory moved below itself would become a loop in the tree.
    const bool intoItself =
        directory && IsDataCluster(*bpb_, moved) && IsInside(*this, created.dir, moved);
    Found renamed = created;
    // Bytes 0 to 12, with the name and attributes, stay those of the new entry; bytes 13 to 31
    // bring over the times, first cluster and size. `created` is left unchanged for the cleanup.
    std::memcpy(renamed.entry + 13, old.entry + 13, FAT_DIR_ENTRY_SIZE - 13);
    ret = intoItself ? kBadArgument : WriteEntry(*this, renamed);
    // The old entry is removed after the new one is on disk, so the contents don't lose their last
    // entry if the write fails.
    if (ret == kOk) {
        ret = RemoveFound(*this, old);
    }
    // Not needed on either outcome: after success the new entry points to the old chain, and after
    // a failure it is removed.
    if (allocated != 0) {
        bpb_->SetNextCluster(allocated, 0, false);
    }
    if (ret != kOk) {
        // The new entry must not outlive the failure: two entries would share one chain.
        RemoveFound(*this, created);
        FlushFat();
        return ret;
    }
    // A moved directory still names its former parent in "..", which both path lookups and
    // IsInside would follow. The entry is rewritten for the new parent, with 0 if that is the
    // root.
    if (directory && IsDataCluster(*bpb_, moved)) {
        std::vector<std::uint8_t> sector(bpb_->GetBytesPerSector());
        const std::uint32_t scale = Scale(*bpb_);
        const std::uint32_t at = bpb_->ClusterToSector(moved) * scale;
        ret = ReadDirSectors(sector.data(), at, scale);
        std::uint8_t* dotdot = sector.data() + FAT_DIR_ENTRY_SIZE;
        if (ret == kOk && dotdot[0] == '.' && dotdot[1] == '.') {
            SetFirstCluster(*bpb_, dotdot, ParentLink(*bpb_, created.dir));
            ret = WriteDirSectors(sector.data(), at, scale);
        }
    }
    const std::uint32_t flushed = FlushFat();
    return ret != kOk ? ret : flushed;
}

std::uint32_t FAT_FILESYSTEM::FileCopy(const char* source, const char* target,
                                       std::uint32_t flags) {
    if (source == nullptr || target == nullptr) {
        return kBadArgument;
    }
    Found from;
    if (std::uint32_t ret = Locate(*this, source, flags, &from); ret != kOk) {
        return ret;
    }
    // A copied directory would keep the source's "." and its children.
    if (from.entry[11] & (kAttrDirectory | kAttrLabel)) {
        return kBadArgument;
    }
    // Refuses an existing target, so `fail` below can delete the target knowing that this call
    // created it.
    std::uint32_t ret = FileCreate(target, from.entry[11]);
    if (ret != kOk) {
        return ret;
    }
    // Undoes the copy by deleting the target along with whatever chain its entry points to. The
    // original error is returned, not the result of the deletion.
    auto fail = [&](std::uint32_t code) {
        FileDelete(target, 0);
        return code;
    };
    Found to;
    if ((ret = Locate(*this, target, 0, &to)) != kOk) {
        return fail(ret);
    }
    std::uint32_t sourceCluster = FirstCluster(*bpb_, from.entry);
    // An empty file has no chain, and the new entry already has size 0.
    if (sourceCluster == 0) {
        ret = FlushFat();
        return ret == kOk ? kOk : fail(ret);
    }
    if (!IsDataCluster(*bpb_, sourceCluster)) {
        return fail(kBrokenSource);
    }
    std::uint32_t targetCluster = bpb_->FindFreeCluster(0);
    if (!IsDataCluster(*bpb_, targetCluster)) {
        return fail(kNoDiskSpace);
    }
    bpb_->SetNextCluster(targetCluster, kEndOfChain, true);
    SetFirstCluster(*bpb_, to.entry, targetCluster);
    std::memcpy(to.entry + 28, from.entry + 28, 4); // size
    std::memcpy(to.entry + 22, from.entry + 22, 4); // write time and date
    // The entry is written before any data so that `fail` can find the growing chain through it.
    // If this write fails the cluster is not yet reachable that way and has to be released by
    // hand.
    if ((ret = WriteEntry(*this, to)) != kOk) {
        bpb_->SetNextCluster(targetCluster, 0, false);
        return fail(ret);
    }
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(bpb_->GetBytesPerCluster());
    } catch (const std::bad_alloc&) {
        return fail(kNoMemory);
    }
    // Each pass copies one cluster and then extends the target if the source goes on. For a source
    // of 5, 9, 12 it copies three times and appends twice. The limit stops a source chain that
    // loops.
    for (std::uint32_t steps = 0;; ++steps) {
        if (steps >= bpb_->GetClusterCount()) {
            return fail(kBrokenSource);
        }
        if ((ret = ReadCluster(sourceCluster, buffer.data())) != kOk ||
            (ret = WriteCluster(targetCluster, buffer.data())) != kOk) {
            return fail(ret);
        }
        const std::uint32_t next = bpb_->GetNextCluster(sourceCluster);
        if (IsEndOfChain(next)) {
            // Carries over the source's own end marker.
            bpb_->SetNextCluster(targetCluster, next, false);
            break;
        }
        // A link that is neither an end marker nor a data cluster, such as 0, means the source
        // breaks off early.
        if (!IsDataCluster(*bpb_, next)) {
            return fail(kBrokenSource);
        }
        if ((ret = AppendCluster(targetCluster)) != kOk) {
            return fail(ret);
        }
        // AppendCluster has linked a new cluster behind the current one, so following the link
        // gives the next target.
        targetCluster = bpb_->GetNextCluster(targetCluster);
        sourceCluster = next;
    }
    ret = FlushFat();
    return ret == kOk ? kOk : fail(ret);
}

// The buffer's size is not passed, so the caller must provide room for an 8.3 name and its
// terminator, 13 bytes.
std::uint32_t FAT_FILESYSTEM::GetShortName(const char* path, char* shortName) {
    if (path == nullptr || shortName == nullptr) {
        return kBadArgument;
    }
    Found f;
    if (std::uint32_t ret = Locate(*this, path, 0, &f); ret != kOk) {
        return ret;
    }
    fatFormatShortName(f.entry, shortName);
    return kOk;
}

std::uint32_t FAT_FILESYSTEM::SetShortName(const char* path, const char* shortName) {
    if (path == nullptr) {
        return kBadArgument;
    }
    std::vector<char16_t> wide = ToWide(path);
    return wSetSFNForLFN(wide.data(), shortName);
}

// Changes the 11-byte name in the entry and keeps the long name. Since the long parts are tied to
// the short name by checksum, they have to be updated with it.
std::uint32_t FAT_FILESYSTEM::wSetSFNForLFN(const char16_t* path, const char* shortName) {
    if (path == nullptr || shortName == nullptr) {
        return kBadArgument;
    }
    Found f;
    if (std::uint32_t ret = Locate(*this, path, 0, &f); ret != kOk) {
        return ret;
    }
    char dos[64];
    std::vector<char16_t> wideName = ToWide(shortName);
    cpConvertString(CP_KIND_DOS, dos, CP_KIND_UCS2, wideName.data(), sizeof dos);
    if (!fatIsValidShortName(dos, false)) {
        return kInvalidName;
    }
    std::uint8_t field[11];
    fatFormatNameField(dos, field, 0);
    // Compared in the padded on-disk form; an unchanged name needs no write.
    if (std::memcmp(field, f.entry, 11) == 0) {
        return kOk;
    }
    Found other;
    std::vector<std::uint8_t> sector(bpb_->GetBytesPerSector());
    std::uint32_t ret = FindShortName(shortName, sector.data(), f.entry[11], f.dir, &other.cluster,
                                      &other.sector, &other.index);
    // Finding the entry itself is no conflict; a hit at another position in the same directory is.
    if (ret == kOk &&
        !(other.cluster == f.cluster && other.sector == f.sector && other.index == f.index)) {
        return kPathExists;
    }
    if (ret != kOk && ret != kNotFound) {
        return ret;
    }
    std::uint32_t index = 0;
    // Counted while f.entry still holds the old name, because the parts on disk carry the old
    // checksum and would not match the new one.
    const std::uint32_t n = CountLfn(*this, f, &index);
    std::memcpy(f.entry, field, 11);
    if ((ret = WriteEntry(*this, f)) != kOk) {
        return ret;
    }
    if (n == 0) {
        return kOk;
    }
    if (index < n) {
        DbgPrint("FAT_FILESYSTEM::wSetSFNForLFN: Unexpected error.  The LFN entry count could not "
                 "fit in directory.\n");
        return kBadArgument;
    }
    std::vector<std::uint8_t> entries(std::size_t{n} * FAT_DIR_ENTRY_SIZE);
    if ((ret = ReadDirEntries(f.dir, index - n, n, entries.data())) != kOk) {
        return ret;
    }
    const std::uint8_t sum = fatLfnChecksum(field);
    for (std::uint32_t k = 0; k < n; ++k) {
        // Byte 13 of each part holds the checksum; the order numbers and text stay as they are.
        entries[std::size_t{k} * FAT_DIR_ENTRY_SIZE + 13] = sum;
    }
    return WriteDirEntries(f.dir, index - n, n, entries.data());
}

// Returns the raw parts in disk order, so the last part of the name comes first. A file without a
// long name gives kOk with a count of 0.
std::uint32_t FAT_FILESYSTEM::ReadLfnEntries(FAT_OPEN_FILE* file,
                                             std::vector<std::uint8_t>* entries,
                                             std::uint32_t* count) {
    if (file == nullptr || entries == nullptr || count == nullptr || NeedFat(*this) != kOk) {
        return kBadArgument;
    }
    *count = 0;
    // Cleared up front, and again if the read fails, so the caller doesn't see stale or half-read
    // parts; the count is set after a complete read.
    entries->clear();
    const Found f = FromOpenFile(*file);
    std::uint32_t index = 0;
    const std::uint32_t n = CountLfn(*this, f, &index);
    if (n == 0) {
        return kOk;
    }
    // Keeps index - n below from wrapping around.
    if (index < n) {
        return kShortRun;
    }
    try {
        entries->resize(std::size_t{n} * FAT_DIR_ENTRY_SIZE);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    if (std::uint32_t ret = ReadDirEntries(f.dir, index - n, n, entries->data()); ret != kOk) {
        entries->clear();
        return ret;
    }
    *count = n;
    return kOk;
}
