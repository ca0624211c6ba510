// Renaming and moving NTFS files and folders. Every check that can refuse (clusters above 4 KB,
// a taken name, a target inside the moved folder) runs before the first entry leaves an index;
// a later failure puts the old names and entries back.
#include "engine/fs/fat/FatShortName.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/support/CodePage.h"
#include "engine/support/DbgPrint.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Moves or renames a file by taking its entries out of the folder indexes, editing the file name
// values in its record and adding entries for the new names. RenamePath widens byte strings for
// RenameFile, which resolves both paths and replaces the names under the old parent; MoveFileFrs
// works on record numbers and changes the parent inside the existing names. Both save a copy of
// the name values before changing anything, and the rollback is fed from that copy. The record is
// flushed and closed before times are set and entries added. The partition lock is released here
// only when it was taken here.
constexpr std::uint32_t kAlreadyExists = 300;
constexpr std::uint32_t kNotADirectory = 317;
constexpr std::uint32_t kPathNotFound = 503;
constexpr std::uint32_t kFileNotFound = 504;
constexpr std::uint32_t kBadPath = 505;
constexpr std::uint32_t kLocked = 29;
// Room for one index entry: a 16-byte header and a file name value of 66 fixed bytes plus at most
// 255 units, 16 + 66 + 510 = 592 bytes.
constexpr std::uint32_t kEntryBytes = 616;
// Deeper folders than a 32767-unit path can name cannot exist.
constexpr std::uint32_t kMaxDepth = 16384;
// Passed to SetDateTime for both halves of a time that keeps its value.
constexpr std::uint32_t kUnchanged = 0xFFFFFFFFu;

using NameValues = std::vector<std::vector<std::uint8_t>>;

// Stops at 256, so that answer means longer than a name may be, and a text with no end is read no
// further than its 256th unit.
std::uint32_t Units(const char16_t* text) {
    std::uint32_t n = 0;
    while (n <= 255 && text[n] != 0)
        ++n;
    return n;
}

// Takes the low 32 bits of the parent reference that starts the value; the sequence number in its
// top 16 bits is left out.
std::uint32_t ParentOf(const std::vector<std::uint8_t>& value) {
    return ntfsGet32(value.data());
}

// The value holds its length in units at byte 64 and the units from byte 66 without an end mark,
// so one zero unit is added here.
std::vector<char16_t> NameOf(const std::vector<std::uint8_t>& value) {
    std::vector<char16_t> name(value[64] + 1u, 0);
    for (std::uint32_t i = 0; i < value[64]; ++i)
        name[i] = static_cast<char16_t>(ntfsGet16(value.data() + 66 + 2 * i));
    return name;
}

// SetDateTime takes each 64-bit time as two 32-bit halves, low half first.
std::uint32_t Low(std::uint64_t t) {
    return static_cast<std::uint32_t>(t);
}
std::uint32_t High(std::uint64_t t) {
    return static_cast<std::uint32_t>(t >> 32);
}

// The record and sequence number of a directory, and whether it is one.
std::uint32_t DirectoryInfo(NTFS_FILESYSTEM* volume, std::uint32_t number, bool* directory,
                            std::uint16_t* sequence) {
    // Both outputs are filled only when the record opens, and the sequence number is read before
    // the close, while the record's buffer is still held.
    NTFS_FRS* frs = nullptr;
    if (std::uint32_t r = volume->OpenFrs(number, kFrsOpenReadInUse, &frs))
        return r;
    std::uint32_t answer = 0;
    const std::uint32_t r = frs->IsDirectory(&answer);
    *directory = answer != 0;
    *sequence = ntfsGet16(frs->GetFrsBuf(0) + 16);
    const std::uint32_t closed = volume->CloseFrs(frs);
    // An error from the record itself wins over one from closing it.
    return r != 0 ? r : closed;
}

std::uint32_t NameValuesOf(NTFS_FILESYSTEM* volume, std::uint32_t number, NameValues* names) {
    NTFS_FRS* frs = nullptr;
    if (std::uint32_t r = volume->OpenFrs(number, kFrsOpenReadInUse, &frs))
        return r;
    const std::uint32_t r = frs->GetFileNameValues(names);
    const std::uint32_t closed = volume->CloseFrs(frs);
    return r != 0 ? r : closed;
}

// 505 when `directory` is `record` or lies below it: a folder cannot hold itself.
std::uint32_t RefuseInside(NTFS_FILESYSTEM* volume, std::uint32_t directory, std::uint32_t record) {
    // Climbs from the target folder towards the root by the parent in each folder's first name;
    // meeting `record` on the way means the target is that folder or lies below it.
    std::uint32_t at = directory;
    for (std::uint32_t depth = 0; depth < kMaxDepth; ++depth) {
        if (at == record)
            return kBadPath;
        if (at == kNtfsRootFrs)
            return 0;
        NameValues names;
        if (std::uint32_t r = NameValuesOf(volume, at, &names))
            return r;
        if (names.empty())
            return NTFS_NOT_FOUND;
        at = ParentOf(names[0]);
    }
    // Running out of steps means the parent links never reach the root, for example because they
    // form a loop, so the move is refused.
    return kBadPath;
}

// 300 when `name` names another record in `directory` (or, with `self` false, any record).
std::uint32_t RefuseTaken(NTFS_FILESYSTEM* volume, const char16_t* name, std::uint32_t directory,
                          std::uint32_t record, bool self) {
    std::uint8_t entry[kEntryBytes];
    const std::uint32_t r = volume->FindEntryInDirectory(name, directory, entry, sizeof entry);
    // Not finding the name is the good case: it is free.
    if (r == kFileNotFound)
        return 0;
    if (r != 0)
        return r;
    // The entry starts with the 64-bit reference of the file it names; its low half is the record
    // number, so the sequence number plays no part in the match.
    return self && static_cast<std::uint32_t>(ntfsGet64(entry)) == record ? 0 : kAlreadyExists;
}

// Adds a resident file name whose value copies `value`'s fields (reference, times, sizes, flags)
// and marks it indexed.
std::uint32_t AddNameLike(NTFS_FRS* frs, const std::uint8_t* value, std::uint32_t length,
                          const char16_t* name, std::uint8_t nameSpace) {
    const std::uint64_t times[4] = {ntfsGet64(value + 8), ntfsGet64(value + 16),
                                    ntfsGet64(value + 24), ntfsGet64(value + 32)};
    std::uint8_t* record = nullptr;
    // AddFileName is handed only the parent's record number; the full reference with its sequence
    // number follows with the copy below.
    if (std::uint32_t r =
            frs->AddFileName(length, name, ntfsGet64(value + 40), ntfsGet64(value + 48),
                             ntfsGet32(value + 56), nameSpace, ntfsGet32(value), times, &record))
        return r;
    if (record == nullptr)
        return NTFS_NOT_FOUND;
    // Copies the fixed fields to where the resident value starts (its offset is at byte 20 of the
    // record). It stops at 64 because bytes 64 and 65 hold the length and name space of the new
    // name.
    std::memcpy(record + ntfsGet16(record + 20), value, 64);
    record[22] = 1;
    frs->MarkModified();
    return 0;
}

// Puts the saved names of `parent` back into the record and their entries into its index, after
// the names a failed rename gave the record (under `newParent`, not yet indexed) are removed.
void RestoreNames(NTFS_FILESYSTEM* volume, std::uint32_t number, std::uint32_t parent,
                  std::uint32_t newParent, const NameValues& saved) {
    NTFS_FRS* frs = nullptr;
    if (volume->OpenFrs(number, kFrsOpenReadInUse, &frs) != 0)
        return;
    // Names the record already had in the target folder (other links) come back with the rest;
    // their entries never left.
    frs->RemoveFileNames(newParent);
    for (const std::vector<std::uint8_t>& value : saved) {
        // Only names under the two folders are put back; links in other folders were not removed.
        if (ParentOf(value) != parent && ParentOf(value) != newParent)
            continue;
        const std::vector<char16_t> name = NameOf(value);
        // Byte 65 is the name space, so a DOS name comes back as a DOS name and a long name as a
        // long one.
        AddNameLike(frs, value.data(), value[64], name.data(), value[65]);
    }
    frs->Flush();
    volume->CloseFrs(frs);
    volume->AddFrsToIndex(number, parent);
}

void Log16(const char* format, const char16_t* text) {
    char narrow[512] = {};
    cpConvertString(cpGetCurrentKind(), narrow, CP_KIND_UCS2, text, sizeof narrow);
    DbgPrint(format, narrow);
}

} // namespace

std::uint32_t NTFS_FILESYSTEM::MoveFileFrs(std::uint32_t number, std::uint32_t newParent) {
    // Tested before anything is touched, because adding the index entries comes last and a refusal
    // there would need a rollback.
    if (clusterSize_ > 4096) {
        DbgPrint("AddFrsToIndex: [Error] ClustersPerIndexBuffer > 4K\n");
        return NTFS_BAD_CLUSTER_SIZE;
    }
    // Records below 16 belong to the file system itself and are not moved.
    if (number < 16 || number == newParent)
        return NTFS_BAD_ARGUMENT;
    bool directory = false;
    std::uint16_t parentSequence = 0;
    if (std::uint32_t r = DirectoryInfo(this, newParent, &directory, &parentSequence))
        return r;
    if (!directory) {
        DbgPrint("NTFS_FILESYSTEM::MoveFileFrs [Error] Cannot make file %lu a child of a file "
                 "that is not a directory %lu\n",
                 static_cast<unsigned long>(number), static_cast<unsigned long>(newParent));
        return kNotADirectory;
    }
    if (std::uint32_t r = RefuseInside(this, newParent, number))
        return r;
    NameValues saved;
    if (std::uint32_t r = NameValuesOf(this, number, &saved))
        return r;
    if (saved.empty())
        return NTFS_NOT_FOUND;
    // Each name must be free in the target, DOS names and other links included. A name already
    // under the target folder may find its own record there.
    for (const std::vector<std::uint8_t>& value : saved) {
        if (std::uint32_t r = RefuseTaken(this, NameOf(value).data(), newParent, number,
                                          ParentOf(value) == newParent))
            return r;
    }
    std::uint32_t r = LockPartition();
    // Code 29 lets the work go on without the lock being taken here, so `locked` stays false and
    // the lock is left alone at the end.
    const bool locked = r == 0;
    if (r != 0 && r != kLocked)
        return r;
    r = DeleteFrsFromIndexes(number, 0xFFFFFFFFu);
    // A file without index entries has nothing to take out, so the move goes on.
    if (r == kFileNotFound)
        r = 0;
    const std::uint64_t now = GetNtTimeNow();
    NTFS_FRS* frs = nullptr;
    if (r == 0)
        r = OpenFrs(number, kFrsOpenReadInUse, &frs);
    if (r == 0) {
        // The sequence number sits above the record number: sequence 5 and folder 40 give
        // 0x0005000000000028.
        const std::uint64_t reference = std::uint64_t{parentSequence} << 48 | newParent;
        // The record's access and change times become now; its index copies take them too.
        r = frs->EditFileNames([&](std::uint8_t* value) {
            ntfsPut64(value, reference);
            ntfsPut64(value + 24, now);
            ntfsPut64(value + 32, now);
        });
        // The flush and the close also run when the edit failed; the first error is the one kept.
        const std::uint32_t flushed = frs->Flush();
        if (flushed != 0)
            DbgPrint("NTFS_FILESYSTEM::MoveFileFrs failed writing the FRS. jtRet == %d\n",
                     static_cast<int>(flushed));
        if (r == 0)
            r = flushed;
        CloseFrs(frs);
    }
    // The pairs stand for creation, access, modification and change, so only the second and the
    // fourth are set.
    if (r == 0)
        r = SetDateTime(number, kUnchanged, kUnchanged, Low(now), High(now), kUnchanged, kUnchanged,
                        Low(now), High(now), 0);
    // Done after the record is closed, with the new parent and times already in its names.
    if (r == 0)
        r = AddFrsToIndex(number, newParent);
    if (r != 0) {
        // The names take their old parents again, and those parents their entries.
        if (OpenFrs(number, kFrsOpenReadInUse, &frs) == 0) {
            std::size_t i = 0;
            // Pairs each value with its saved copy by position, so EditFileNames must visit the
            // names in the order GetFileNameValues returned them. The 64 bytes cover the parent,
            // times, sizes and flags; the name itself was not changed.
            frs->EditFileNames([&](std::uint8_t* value) {
                if (i < saved.size())
                    std::memcpy(value, saved[i].data(), 64);
                ++i;
            });
            frs->Flush();
            CloseFrs(frs);
        }
        // A long name and its DOS name usually share a folder, so each parent is handled once:
        // parents 40, 40 and 52 give one call for 40 and one for 52.
        std::vector<std::uint32_t> parents;
        for (const std::vector<std::uint8_t>& value : saved) {
            bool seen = false;
            for (std::uint32_t p : parents)
                seen = seen || p == ParentOf(value);
            if (!seen) {
                parents.push_back(ParentOf(value));
                AddFrsToIndex(number, ParentOf(value));
            }
        }
    } else {
        // The folder that lost the file gets new access, modification and change times. The move
        // is already complete, so a failure here is only logged.
        const std::uint32_t oldParent = ParentOf(saved.back());
        const std::uint32_t stamped =
            oldParent == newParent
                ? 0
                : SetDateTime(oldParent, kUnchanged, kUnchanged, Low(now), High(now), Low(now),
                              High(now), Low(now), High(now), 1);
        if (stamped != 0)
            DbgPrint("NTFS_FILESYSTEM::MoveFileFrs [Warning] failed closing the file name "
                     "attribute. jtRet == %d\n",
                     static_cast<int>(stamped));
    }
    if (locked)
        UnlockPartition(0);
    return r;
}

std::uint32_t NTFS_FILESYSTEM::RenameFile(const char16_t* oldPath, const char16_t* newPath,
                                          const char16_t* shortName) {
    if (oldPath == nullptr || newPath == nullptr)
        return NTFS_BAD_ARGUMENT;
    std::uint32_t number = 0, oldParent = 0;
    if (std::uint32_t r = FindFileW(oldPath, &number, &oldParent, kNtfsRootFrs)) {
        Log16("NTFS_FILESYSTEM::RenameFile: [Error] Could not find %s\n", oldPath);
        return r;
    }
    if (number < 16)
        return NTFS_BAD_ARGUMENT;
    if (clusterSize_ > 4096) {
        DbgPrint("AddFrsToIndex: [Error] ClustersPerIndexBuffer > 4K\n");
        return NTFS_BAD_CLUSTER_SIZE;
    }
    // The new path: one leading backslash dropped, a directory part that must exist.
    const char16_t* start = *newPath == u'\\' ? newPath + 1 : newPath;
    // Counting stops at 32768, which the next test refuses as too long.
    std::size_t length = 0;
    while (length <= 32767 && start[length] != 0)
        ++length;
    if (length == 0 || length > 32767 || !IsValidNtfsPath(start))
        return kBadPath;
    // A writable copy: SplitLastComponent works in the buffer, which afterwards serves as the
    // directory part while `leaf` points at the last component.
    std::vector<char16_t> path(start, start + length + 1);
    char16_t* leaf = path.data();
    // Without a directory part the file stays in its own folder, so `new.txt` only renames, while
    // `docs\new.txt` also moves the file into `docs`.
    std::uint32_t newParent = oldParent;
    if (SplitLastComponent(path.data(), u'\\', &leaf) == 0) {
        if (ResolveDirectory(path.data(), &newParent) != 0)
            return kPathNotFound;
    }
    const std::uint32_t leafLength = Units(leaf);
    if (leafLength == 0 || leafLength > 255)
        return kBadPath;
    bool directory = false;
    std::uint16_t parentSequence = 0;
    if (std::uint32_t r = DirectoryInfo(this, newParent, &directory, &parentSequence))
        return r;
    if (!directory)
        return kNotADirectory;
    // A case change or a rename to the file's own other name is no clash.
    if (std::uint32_t r = RefuseTaken(this, leaf, newParent, number, newParent == oldParent))
        return r;
    if (newParent != oldParent) {
        if (std::uint32_t r = RefuseInside(this, newParent, number))
            return r;
    }
    // Sizes and flags come from the entry of the old name.
    std::unique_ptr<char16_t[]> normal;
    if (std::uint32_t r = NormalizePath(oldPath, &normal))
        return r;
    // The old path is split the same way to get the name under which the entry is stored in the
    // old parent.
    char16_t* oldLeaf = normal.get();
    SplitLastComponent(normal.get(), u'\\', &oldLeaf);
    std::uint8_t oldEntry[kEntryBytes] = {};
    if (std::uint32_t r = FindEntryInDirectory(oldLeaf, oldParent, oldEntry, sizeof oldEntry))
        return r;
    NameValues saved;
    if (std::uint32_t r = NameValuesOf(this, number, &saved))
        return r;

    std::uint32_t r = LockPartition();
    const bool locked = r == 0;
    if (r != 0 && r != kLocked)
        return r;
    // This is also the order of the times inside a file name value, but GetDateTime and
    // SetDateTime take them as creation, access, modification, change.
    std::uint64_t times[4] = {}; // creation, modification, change, access
    if (GetDateTime(number, &times[0], &times[3], &times[1], &times[2]) != 0)
        DbgPrint("RenameFile: [Warning] Unable to get file date and time\n");
    // A plain rename keeps all four times; only a change of folder renews change and access.
    if (newParent != oldParent)
        times[2] = times[3] = GetNtTimeNow();
    // The fields every new name carries; the reference names the new parent.
    std::uint8_t like[66] = {};
    ntfsPut64(like, std::uint64_t{parentSequence} << 48 | newParent);
    for (int i = 0; i < 4; ++i)
        ntfsPut64(like + 8 + 8 * i, times[i]);
    // Skips the 16-byte entry header and the 40 bytes of reference and times, then takes the sizes
    // and flags up to byte 64. The last two bytes of `like` stay zero, as AddNameLike sets length
    // and name space itself.
    std::memcpy(like + 40, oldEntry + 16 + 40, 24);

    // Becomes true once the old entries are gone; before that point there is nothing to restore.
    bool removed = false;
    r = DeleteFrsFromIndexes(number, oldParent);
    NTFS_FRS* frs = nullptr;
    if (r == 0) {
        removed = true;
        r = OpenFrs(number, kFrsOpenReadInUse, &frs);
    }
    // Takes away the long and the DOS name of the old folder together; links in other folders
    // stay.
    if (r == 0)
        r = frs->RemoveFileNames(oldParent);
    // A given DOS name serves when it is a valid upper-case 8.3 name other than the new one and
    // free in the target folder; an 8.3 leaf without one is its own DOS name.
    const bool usable = shortName != nullptr && Units(shortName) <= 12 &&
                        fatCheckShortName(shortName, false) == FAT_SHORT_VALID &&
                        CompareNtfsNames(Units(shortName), shortName, leafLength, leaf) != 0 &&
                        FindEntryInDirectory(shortName, newParent, nullptr, 0) == kFileNotFound;
    // A name such as `LongFileName.text` breaks the 8.3 form and needs a second name, while
    // `README.TXT` can do with one.
    const bool needsShort = usable || fatCheckShortName(leaf, false) == FAT_SHORT_INVALID;
    if (r == 0 && needsShort) {
        // Zero-filled, and a given name is at most 8 + 1 + 3 = 12 units, so the copy always ends
        // in a zero unit.
        char16_t dosName[16] = {};
        if (usable)
            std::memcpy(dosName, shortName, Units(shortName) * sizeof(char16_t));
        else
            r = MakeShortName(dosName, 16, leaf, newParent);
        if (r == 0)
            r = AddNameLike(frs, like, Units(dosName), dosName, 2);
        if (r != 0)
            DbgPrint("RenameFile failed adding short file name. jtRet == %d\n",
                     static_cast<int>(r));
    }
    if (r == 0) {
        // Name spaces: 2 is a DOS name, 1 a long name that has a DOS name beside it, 3 one name
        // that serves as both.
        r = AddNameLike(frs, like, leafLength, leaf, needsShort ? 1 : 3);
        if (r != 0)
            DbgPrint("RenameFile failed adding file name. jtRet == %d\n", static_cast<int>(r));
    }
    // Written and closed even after an error, so that RestoreNames starts from the record as it
    // now is.
    if (frs != nullptr) {
        const std::uint32_t flushed = frs->Flush();
        if (r == 0)
            r = flushed;
        CloseFrs(frs);
    }
    if (r == 0 && SetDateTime(number, Low(times[0]), High(times[0]), Low(times[3]), High(times[3]),
                              Low(times[1]), High(times[1]), Low(times[2]), High(times[2]), 0) != 0)
        DbgPrint("RenameFile: [Warning] Unable to set file date and time\n");
    if (r == 0)
        r = AddFrsToIndex(number, newParent);
    // Only a move takes an entry away from the old folder for good; its times become the moment
    // stored in `times[2]`.
    if (r == 0 && newParent != oldParent) {
        const std::uint64_t now = times[2];
        SetDateTime(oldParent, kUnchanged, kUnchanged, Low(now), High(now), Low(now), High(now),
                    Low(now), High(now), 1);
    }
    if (r != 0 && removed)
        RestoreNames(this, number, oldParent, newParent, saved);
    if (locked)
        UnlockPartition(0);
    return r;
}

std::uint32_t NTFS_FILESYSTEM::RenamePath(const char* oldPath, const char* newPath,
                                          const char* shortName) {
    if (oldPath == nullptr || newPath == nullptr)
        return NTFS_BAD_ARGUMENT;
    // One unit per byte is always enough.
    auto wide = [](const char* text) {
        // The buffer is zeroed and one unit longer than the text, so the result is terminated.
        const std::size_t length = std::strlen(text);
        std::vector<char16_t> out(length + 1, 0);
        cpConvertString(CP_KIND_UCS2, out.data(), cpGetCurrentKind(), text,
                        out.size() * sizeof(char16_t));
        return out;
    };
    const std::vector<char16_t> from = wide(oldPath);
    const std::vector<char16_t> to = wide(newPath);
    std::vector<char16_t> dos;
    if (shortName != nullptr)
        dos = wide(shortName);
    // A missing short name stays null, which tells RenameFile to make one when the new name needs
    // it.
    return RenameFile(from.data(), to.data(), shortName != nullptr ? dos.data() : nullptr);
}
