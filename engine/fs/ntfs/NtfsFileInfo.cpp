// What a file record tells beyond its data: attributes, times, the DOS name of a path and the
// clusters of a stream. Changes go to the standard information and to every file name; with
// refresh the parents' index copies follow at once, else when the open file closes.
#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/fs/ntfs/NtfsRunList.h"
#include "engine/support/CodePage.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Reads and changes what a record says about its file, and translates its storage into cluster or
// sector lists. SetDateTime and SetAttributes turn their input into a NEW_TIMES and leave the edit
// to ChangeRecord, which keeps the copies of the same values in step. GetShortName and
// ListClusters resolve a path from the root directory first, then work on the opened record.
// GetFileExtents builds on ListClusters and converts its clusters to sectors. An opened record is
// held until its work is done and then closed, and the close result counts when nothing failed
// before it.
constexpr std::uint32_t kDirectoryFlag = 0x10000000;
constexpr std::uint32_t kSparseOrCompressed = 1681;
// Index-copy fields of UpdateDirectoryEntry: the four times and the attributes.
constexpr std::uint32_t kTimeFields[4] = {0x10, 0x20, 0x40, 0x80};
constexpr std::uint32_t kFlagsField = 0x1000;

// An entry whose `given` is false leaves the stored time alone. The index order must also match
// kTimeFields, since one loop index serves both.
struct NEW_TIMES {
    // creation, modification, change, access: the order of both attributes' time fields.
    bool given[4] = {};
    std::uint64_t value[4] = {};
};

// Stores the given times and, when `attributes` is set, the attributes into the standard
// information and every file name of the record; with refresh, into the parents' index copies.
std::uint32_t ChangeRecord(NTFS_FILESYSTEM* volume, std::uint32_t number, const NEW_TIMES& times,
                           const std::uint32_t* attributes, std::uint32_t refresh) {
    NTFS_FRS* frs = nullptr;
    if (std::uint32_t r = volume->OpenFrs(number, kFrsOpenReadInUse, &frs))
        return r;
    std::uint32_t r = 0;
    NTFS_ATTR* info = frs->OpenAttr(kAttrEither, kNtfsStandardInformation, 0, nullptr,
                                    kNtfsAnyInstance, false, &r);
    // OpenAttr can come back empty without an error. This makes it one, so the code below may rely
    // on `info` when r is 0.
    if (info == nullptr && r == 0)
        r = NTFS_NOT_FOUND;
    if (r == 0) {
        std::uint32_t length = 0;
        std::uint8_t* value = info->GetValue(&length);
        if (value == nullptr)
            r = NTFS_MUST_BE_RESIDENT;
        else if (length < 48)
            r = NTFS_BAD_ATTRIBUTE_RECORD;
        else {
            // The four times fill the first 32 bytes of the standard information, eight bytes
            // each, and the attributes follow at offset 32. Access time, index 3, therefore lands
            // at offset 24. The length check above covers all of these writes.
            for (int i = 0; i < 4; ++i) {
                if (times.given[i])
                    ntfsPut64(value + 8 * i, times.value[i]);
            }
            if (attributes != nullptr)
                ntfsPut32(value + 32, *attributes);
            info->MarkModified();
        }
    }
    if (info != nullptr)
        frs->CloseAttr(info);
    // Builds the mask of fields to copy into the index entries. Attributes with modification,
    // change and access times give 0x1000 + 0x20 + 0x40 + 0x80 = 0x10E0.
    std::uint32_t fields = attributes != nullptr ? kFlagsField : 0;
    for (int i = 0; i < 4; ++i) {
        if (times.given[i])
            fields |= kTimeFields[i];
    }
    if (r == 0) {
        std::uint32_t directory = 0;
        // Only an attribute change needs to know this, because the names' flags are replaced as a
        // whole and would otherwise lose the directory bit.
        if (attributes != nullptr)
            r = frs->IsDirectory(&directory);
        // The directory bit of the names is what makes the record a directory: it stays.
        const std::uint32_t nameFlags =
            attributes == nullptr ? 0 : (*attributes | (directory ? kDirectoryFlag : 0));
        if (r == 0)
            r = frs->EditFileNames([&](std::uint8_t* value) {
                // In a file name value the times start at offset 8, behind the parent reference,
                // and the flags are at 56.
                for (int i = 0; i < 4; ++i) {
                    if (times.given[i])
                        ntfsPut64(value + 8 + 8 * i, times.value[i]);
                }
                if (attributes != nullptr)
                    ntfsPut32(value + 56, nameFlags);
            });
    }
    if (r == 0 && refresh == 1) {
        std::vector<std::vector<std::uint8_t>> names;
        // The names are fetched after EditFileNames, so the values passed on to the indexes
        // already hold the new times and flags. The first index that fails ends the loop.
        r = frs->GetFileNameValues(&names);
        for (const std::vector<std::uint8_t>& name : names) {
            if (r != 0)
                break;
            r = frs->UpdateDirectoryEntry(name.data(), fields, 0xFFFFFFFFu);
        }
    }
    frs->MarkModified();
    // A failure while closing is reported only if everything before it worked.
    const std::uint32_t closed = volume->CloseFrs(frs);
    return r != 0 ? r : closed;
}

} // namespace

// A time with both halves 0xFFFFFFFF is left unchanged, and a call that changes none is refused.
// Note the order of the parameters: access comes second here but last in NEW_TIMES, which the
// table below rearranges.
std::uint32_t NTFS_FILESYSTEM::SetDateTime(std::uint32_t number, std::uint32_t creationLow,
                                           std::uint32_t creationHigh, std::uint32_t accessLow,
                                           std::uint32_t accessHigh, std::uint32_t modificationLow,
                                           std::uint32_t modificationHigh, std::uint32_t changeLow,
                                           std::uint32_t changeHigh, std::uint32_t refresh) {
    const std::uint32_t halves[4][2] = {{creationLow, creationHigh},
                                        {modificationLow, modificationHigh},
                                        {changeLow, changeHigh},
                                        {accessLow, accessHigh}};
    NEW_TIMES times;
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        // One half that differs is enough: a low half of 0xFFFFFFFF with any other high half is an
        // ordinary time and gets stored.
        times.given[i] = halves[i][0] != 0xFFFFFFFFu || halves[i][1] != 0xFFFFFFFFu;
        // The high half is widened before the shift, so high 1 and low 2 give 0x100000002.
        times.value[i] = std::uint64_t{halves[i][1]} << 32 | halves[i][0];
        any = any || times.given[i];
    }
    if (!any) {
        DbgPrint("SetDateTime [Error] - All times default to -1. No change.\n");
        return NTFS_BAD_ARGUMENT;
    }
    const std::uint32_t r = ChangeRecord(this, number, times, nullptr, refresh);
    if (r != 0)
        DbgPrint("NTFS_FILESYSTEM::SetDateTime failed. jtRet == %d\n", static_cast<int>(r));
    return r;
}

// Replaces the attributes as a whole; `flags` is not merged with the old ones. Turning a file into
// a directory is refused, while leaving the directory flag out for a directory is fine, as
// ChangeRecord keeps it in the names.
std::uint32_t NTFS_FILESYSTEM::SetAttributes(std::uint32_t number, std::uint32_t flags,
                                             std::uint32_t refresh) {
    std::uint32_t directory = 0;
    std::uint32_t r = IsDirectory(number, &directory);
    if (r == 0 && !directory && (flags & kDirectoryFlag)) {
        DbgPrint("NTFS_FILESYSTEM::SetAttributes can not set a file to have a directory "
                 "attribute. File %lu\n",
                 static_cast<unsigned long>(number));
        return NTFS_BAD_ARGUMENT;
    }
    if (r == 0) {
        // Access and change times follow, and a directory's modification time.
        const std::uint64_t now = GetNtTimeNow();
        NEW_TIMES times;
        // Index 1 is the modification time. For a plain file it stays unset, since its data has
        // not changed.
        times.given[1] = directory != 0;
        times.given[2] = times.given[3] = true;
        times.value[1] = times.value[2] = times.value[3] = now;
        r = ChangeRecord(this, number, times, &flags, refresh);
    }
    if (r != 0)
        DbgPrint("NTFS_FILESYSTEM::SetAttributes failed. jtRet == %d\n", static_cast<int>(r));
    return r;
}

// Gives the name that the file has in the directory the path leads through. `out` holds an empty
// string after any failure past the argument check, and a name that does not fit is cut.
std::uint32_t NTFS_FILESYSTEM::GetShortName(const char* path, std::uint32_t size, char* out) {
    if (out == nullptr || size == 0 || path == nullptr)
        return NTFS_BAD_ARGUMENT;
    *out = 0;
    std::uint32_t number = 0, parent = 0;
    if (std::uint32_t r = FindFile(path, &number, &parent, kNtfsRootFrs)) {
        DbgPrint("NTFS_FILESYSTEM::GetShortName: [Error] Could not find %s\n", path);
        return r;
    }
    NTFS_FRS* frs = nullptr;
    if (std::uint32_t r = OpenFrs(number, kFrsOpenReadInUse, &frs))
        return r;
    char16_t name[256] = {};
    // The parent goes along because a record can carry names in several directories. The size is
    // in bytes: 256 units make 512.
    std::uint32_t r = frs->GetShortName(parent, sizeof name, name);
    const std::uint32_t closed = CloseFrs(frs);
    if (r == 0)
        r = closed;
    if (r != 0)
        return r;
    // Each unit takes at most two bytes in the 8-bit code pages.
    char text[2 * 256 + 1] = {};
    cpConvertString(cpGetCurrentKind(), text, CP_KIND_UCS2, name, sizeof text);
    // One byte is kept for the terminator: with a size of 8, a 12-byte name is copied as 7 bytes
    // and a zero.
    const std::size_t copy = std::min<std::size_t>(std::strlen(text), size - 1);
    std::memcpy(out, text, copy);
    out[copy] = 0;
    return 0;
}

// With a type, lists the clusters of that unnamed attribute; with type 0, those of the record's
// extent list, or of the record itself if it has none. This is not a pure query: a resident value
// may be moved into clusters, which writes to the volume. After a failure `runs` is empty.
std::uint32_t NTFS_FILESYSTEM::ListClusters(const char* path, std::uint32_t type,
                                            std::vector<NTFS_CLUSTER_RUN>* runs) {
    if (path == nullptr || runs == nullptr)
        return NTFS_BAD_ARGUMENT;
    runs->clear();
    std::uint32_t number = 0, parent = 0;
    if (std::uint32_t r = FindFile(path, &number, &parent, kNtfsRootFrs))
        return r;
    DbgPrint("ListClusters: File Entry FRS# %lu, Parent index FRS# %lu\n",
             static_cast<unsigned long>(number), static_cast<unsigned long>(parent));
    NTFS_FRS* frs = nullptr;
    if (std::uint32_t r = OpenFrs(number, kFrsOpenReadInUse, &frs))
        return r;
    std::uint32_t r = 0;
    if (type != 0) {
        NTFS_ATTR* attribute =
            frs->OpenAttr(kAttrEither, type, 0, nullptr, kNtfsAnyInstance, false, &r);
        if (attribute == nullptr && r == 0)
            r = NTFS_NOT_FOUND;
        bool changed = false;
        // A resident value is given clusters of its own, so that it can be reached by sector.
        if (r == 0 && !attribute->IsNonResident() && attribute->GetDataSize() != 0) {
            r = frs->MakeNonResident(attribute, attribute->GetDataSize(), true);
            changed = r == 0;
        }
        if (r == 0) {
            for (NTFS_RUN* run = attribute->Runs().First(); run != nullptr; run = run->next) {
                // A hole has no sectors: a list without it would place later data wrongly.
                if (!run->HasClusters()) {
                    r = kSparseOrCompressed;
                    break;
                }
                runs->push_back({run->lcn, run->length});
                DbgPrint("File %s and attribute %lu has clusters.  Using %lu to %lu.\n", path,
                         static_cast<unsigned long>(type), static_cast<unsigned long>(run->lcn),
                         static_cast<unsigned long>(run->lcn + run->length - 1));
            }
        }
        if (attribute != nullptr)
            frs->CloseAttr(attribute);
        // Moving the value changed the record and the cluster allocation. Both are written now, so
        // the disk's bitmap does not go on showing the new clusters as free until the volume
        // closes.
        if (changed) {
            frs->MarkModified();
            r = frs->Flush();
            if (r == 0 && (flags_ & kVolumeBitmapChanged))
                r = WriteVolumeBitmap();
            // The parents' index entries repeat the sizes of the unnamed data stream, so only a
            // change to that stream concerns them.
            if (r == 0 && type == kNtfsData)
                r = UpdateIndexEntries(number);
        }
    } else if (NtfsRunList* extents = frs->GetExtentList()) {
        for (NTFS_RUN* run = extents->First(); run != nullptr; run = run->next) {
            // Here a run without clusters is passed over, while in the attribute's list above it
            // fails the call.
            if (!run->HasClusters())
                continue;
            runs->push_back({run->lcn, run->length});
            DbgPrint("File %s has external clusters.  Using %lu to %lu.\n", path,
                     static_cast<unsigned long>(run->lcn),
                     static_cast<unsigned long>(run->lcn + run->length));
        }
    } else {
        // The file lives in its record: the clusters that hold the record.
        std::int64_t lcn = 0;
        std::uint32_t inCluster = 0, left = 0;
        // The record's byte offset in the $MFT data is mapped to a cluster of the volume. Record
        // 40 of 1024 bytes starts at byte 40960, in the eleventh 4096-byte cluster of that data.
        // The product is widened because it can exceed 32 bits.
        r = mftData_->MapOffset(std::uint64_t{number} * frsSize_, &lcn, &inCluster, &left);
        if (r == 0 && (lcn < 0 || lcn >= clusterCount_))
            r = NTFS_RUN_PAST_VOLUME;
        if (r == 0) {
            // A 1024-byte record in a 4096-byte cluster divides to 0 and is raised to 1; a
            // 4096-byte record on 512-byte clusters counts 8.
            const std::uint32_t count = std::max<std::uint32_t>(1, frsSize_ / clusterSize_);
            runs->push_back({static_cast<std::uint32_t>(lcn), count});
            DbgPrint("File %s contained in FRS.  Using clusters %lu to %lu.\n", path,
                     static_cast<unsigned long>(lcn), static_cast<unsigned long>(lcn + count));
        }
    }
    const std::uint32_t closed = CloseFrs(frs);
    if (r == 0)
        r = closed;
    if (r != 0)
        runs->clear();
    return r;
}

// Returns a linked list that the caller owns and releases with FreeFileExtents. Null stands for a
// failure as well as for a file without data clusters.
FILE_EXTENT* NTFS_FILESYSTEM::GetFileExtents(const char* path) {
    std::vector<NTFS_CLUSTER_RUN> runs;
    if (ListClusters(path, kNtfsData, &runs) != 0 || runs.empty())
        return nullptr;
    const std::uint64_t perCluster = GetSectorsPerCluster();
    FILE_EXTENT* head = nullptr;
    FILE_EXTENT* tail = nullptr;
    for (const NTFS_CLUSTER_RUN& run : runs) {
        // With 8 sectors per cluster, the run {10, 4} becomes sector 80 with a count of 32.
        const std::uint64_t first = run.first * perCluster;
        const std::uint64_t count = run.count * perCluster;
        // The extent stores 32-bit sectors, so a run that ends beyond them is handled like failed
        // memory: the part built so far is freed and no shortened list gets out.
        auto* e = first + count <= 0xFFFFFFFFu ? new (std::nothrow) FILE_EXTENT : nullptr;
        if (e == nullptr) {
            FreeFileExtents(head);
            return nullptr;
        }
        e->ulFirstSector = static_cast<std::uint32_t>(first);
        e->ulSectorCount = static_cast<std::uint32_t>(count);
        e->previous = tail;
        (tail ? tail->next : head) = e;
        tail = e;
    }
    return head;
}
