// Making files and directories: a new record with its names, then its entries in the parent
// directory's index. A record that cannot be finished or indexed is released again.
#include "engine/fs/StateMap.h"
#include "engine/fs/fat/FatShortName.h"
#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsBtree.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/fs/ntfs/NtfsIndex.h"
#include "engine/fs/ntfs/NtfsRecord.h"
#include "engine/fs/ntfs/NtfsRunList.h"
#include "engine/support/CodePage.h"
#include "engine/support/DbgPrint.h"

#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t kAlreadyExists = 300;
// Also returned by CreateObject when the volume has too few free clusters, so a caller cannot read
// 302 as a short name failure alone.
constexpr std::uint32_t kNoShortName = 302;
constexpr std::uint32_t kPathNotFound = 503;
constexpr std::uint32_t kFileNotFound = 504;
constexpr std::uint32_t kBadPath = 505;
// Reported when a file name attribute was added without its place being handed back, and when a
// record has no name that belongs to the directory being indexed.
constexpr std::uint32_t kNameMissing = 1635;
// The directory bit of the attribute word stored with names; BuildRecord also sets it in the
// standard information, so both copies agree.
constexpr std::uint32_t kDirectoryFlag = 0x10000000;
constexpr std::size_t kMaxPath = 32767;
constexpr char16_t kI30[] = u"$I30";

// Counts at most 256 units, so a result of 256 means "longer than 255" and the callers' range
// checks work without scanning the whole string.
std::uint32_t Units(const char16_t* text) {
    std::uint32_t n = 0;
    while (n <= 255 && text[n] != 0)
        ++n;
    return n;
}

// The sequence number sits at offset 16 of the record header; together with the record number it
// forms a file reference.
std::uint16_t SequenceOf(NTFS_FRS* frs) {
    return ntfsGet16(frs->GetFrsBuf(0) + 16);
}

// The path as UTF-16 without one leading backslash; 505 for a lone one or an invalid path.
std::uint32_t WidePath(const char* path, std::unique_ptr<char16_t[]>* out) {
    if (path == nullptr)
        return NTFS_BAD_ARGUMENT;
    const std::size_t length = std::strlen(path);
    // The limit counts bytes in the current code page, since the length is taken before the
    // conversion.
    if (length > kMaxPath)
        return kBadPath;
    std::unique_ptr<char16_t[]> wide(new (std::nothrow) char16_t[length + 1]);
    if (!wide)
        return NTFS_NO_MEMORY;
    // The target size is given in bytes, not units, hence the multiplication; the array has one
    // unit for each input byte plus the terminator.
    cpConvertString(CP_KIND_UCS2, wide.get(), cpGetCurrentKind(), path,
                    (length + 1) * sizeof(char16_t));
    char16_t* start = wide.get();
    if (*start == u'\\')
        ++start;
    if (*start == 0 || !IsValidNtfsPath(start))
        return kBadPath;
    // The result needs an array of its own, because `start` may point one unit into `wide`, and a
    // unique_ptr must own the address the allocation returned. For "\dir\a" the copy holds
    // "dir\a".
    std::unique_ptr<char16_t[]> copy(new (std::nothrow) char16_t[length + 1]);
    if (!copy)
        return NTFS_NO_MEMORY;
    std::size_t i = 0;
    for (; start[i] != 0; ++i)
        copy[i] = start[i];
    copy[i] = 0;
    *out = std::move(copy);
    return 0;
}

// Gives back the record a failed creation took. A record that an index entry still names (one
// that could not be taken out again) stays in use; either failure is logged, and the creation's
// own error is what the caller gets.
void ReleaseFailedRecord(NTFS_FILESYSTEM* volume, std::uint32_t number, bool directory) {
    const char* what = directory ? "CreateDirectory" : "CreateFile";
    NTFS_FRS* frs = nullptr;
    std::uint32_t r = volume->OpenFrs(number, kFrsOpenReadInUse, &frs);
    std::uint16_t links = 0;
    if (r == 0) {
        // Offset 18 is the link count. AddFrsToIndex adds to it the entries it could not take out
        // again, so a count other than zero here means the index still refers to this record.
        links = ntfsGet16(frs->GetFrsBuf(0) + 18);
        r = volume->CloseFrs(frs);
    }
    if (r == 0 && links != 0) {
        DbgPrint("%s: [Error] FRS# %lu keeps %u index entries; it is not released.\n", what,
                 static_cast<unsigned long>(number), static_cast<unsigned>(links));
        return;
    }
    // Reached with r == 0 only when the record could be opened and closed and has no links.
    // Otherwise the first error is kept, nothing is deleted, and the message below reports that
    // error.
    if (r == 0)
        r = volume->DeleteFrs(number, true, true);
    if (r != 0)
        DbgPrint("%s: [Error] DeleteFrs failed. Result = %d, FRS# %lu\n", what, static_cast<int>(r),
                 static_cast<unsigned long>(number));
}

} // namespace

// Proposes 8.3 names until one is not found in `directory`. `out` needs 13 units: eight, a dot,
// three and the terminator. The name is only looked up, not reserved; it is taken once
// AddFrsToIndex puts it into the index.
std::uint32_t NTFS_FILESYSTEM::MakeShortName(char16_t* out, std::uint32_t size,
                                             const char16_t* longName, std::uint32_t directory) {
    if (out == nullptr || longName == nullptr || size < 13)
        return NTFS_BAD_ARGUMENT;
    char basis[16] = {};
    if (std::uint32_t r = fatGenerateBasisName(longName, basis))
        return r;
    // Each step makes a new tail, and the tails run out: the search ends.
    for (;;) {
        cpConvertString(CP_KIND_UCS2, out, cpGetCurrentKind(), basis, size * sizeof(char16_t));
        // Here 504 is the wanted answer, as it means the candidate is free. Success means it is
        // taken and the tail must move on; any other code ends the search, since a failed lookup
        // proves nothing about the name.
        const std::uint32_t r = FindEntryInDirectory(out, directory, nullptr, 0);
        if (r == kFileNotFound)
            return 0;
        if (r != 0)
            return r;
        if (!fatIncrementNumericTail(basis)) {
            DbgPrint("NTFS_FILESYSTEM::MakeShortName: Cannot create non-conflicting short name "
                     "for long name.\n");
            return kNoShortName;
        }
    }
}

// Adds one or two file name attributes to the open record, without touching the parent's index. A
// name that is valid as 8.3 gets one attribute of type 3, which serves as both long and short
// name; another name gets a generated short name of type 2 and then the long one of type 1. The
// caller must flush the record. After an error the short name may already be in the buffer, so the
// caller must discard the record.
std::uint32_t CreateFileNameAttributes(NTFS_FRS* frs, const char16_t* name, std::uint32_t parent,
                                       std::uint32_t attributes, std::uint32_t flags) {
    if (frs == nullptr || name == nullptr)
        return NTFS_BAD_ARGUMENT;
    NTFS_FILESYSTEM* volume = frs->GetVolume();
    const std::uint32_t length = Units(name);
    if (length == 0 || length > 255)
        return kBadPath;
    std::uint64_t times[4] = {};
    std::uint64_t creation = 0, access = 0, modification = 0, change = 0;
    // Missing times do not stop the creation; a warning is logged and the values at hand are used.
    if (volume->GetDateTime(frs->GetNumber(), &creation, &access, &modification, &change) != 0)
        DbgPrint("CreateFileNameAttributes: [Warning] Unable to get file date and time\n");
    // The file name value stores its times as creation, modification, change, access, which is not
    // the order in which GetDateTime delivers them.
    times[0] = creation;
    times[1] = modification;
    times[2] = change;
    times[3] = access;
    if (flags & 0x02)
        attributes |= kDirectoryFlag;
    NTFS_FRS* parentFrs = nullptr;
    if (std::uint32_t r = volume->OpenFrs(parent, kFrsOpenReadInUse, &parentFrs))
        return r;
    // Read from the parent itself, because AddFileName receives only the parent's record number
    // and the reference in the name needs the sequence number too.
    const std::uint16_t parentSequence = SequenceOf(parentFrs);
    volume->CloseFrs(parentFrs);
    std::uint8_t* record = nullptr;
    const bool needsShort = fatCheckShortName(name, false) == FAT_SHORT_INVALID;
    if (needsShort) {
        char16_t shortName[16] = {};
        std::uint32_t r = volume->MakeShortName(shortName, 16, name, parent);
        if (r == 0)
            r = frs->AddFileName(Units(shortName), shortName, 0, 0, attributes, 2, parent, times,
                                 &record);
        if (r != 0) {
            DbgPrint("CreateFileNameAttributes failed adding short file name. jtRet == %d\n",
                     static_cast<int>(r));
            return r;
        }
        // Offset 20 of a resident attribute gives the start of its value. The value begins with
        // the 8-byte parent reference, whose top two bytes, at 6, are the sequence number. Byte 22
        // marks the attribute as indexed. This must be done before the next AddFileName call,
        // which sets `record` to the other name.
        std::uint8_t* value = record + ntfsGet16(record + 20);
        ntfsPut16(value + 6, parentSequence);
        record[22] = 1;
    }
    if (std::uint32_t r = frs->AddFileName(length, name, 0, 0, attributes, needsShort ? 1 : 3,
                                           parent, times, &record)) {
        DbgPrint("CreateFileNameAttributes failed adding file name. jtRet == %d\n",
                 static_cast<int>(r));
        return r;
    }
    if (record == nullptr)
        return kNameMissing;
    std::uint8_t* value = record + ntfsGet16(record + 20);
    ntfsPut16(value + 6, parentSequence);
    record[22] = 1;
    frs->MarkModified();
    return 0;
}

// Opens `number` as a new record of `kind` named `name` under `parent`; sequence numbers grow
// over the record's former use, so stale references to it do not match.
static std::uint32_t BuildRecord(NTFS_FILESYSTEM* volume, std::uint32_t number,
                                 std::uint32_t parent, std::uint32_t attributes,
                                 const char16_t* name, bool directory, std::uint16_t* sequence) {
    // Stays 0 when the old record cannot be read or does not begin with "FILE"; a number never
    // used before is therefore no error, and its sequence starts at 1.
    std::uint16_t previous = 0;
    {
        std::unique_ptr<std::uint8_t[]> old(new (std::nothrow)
                                                std::uint8_t[volume->GetBytesPerFrs()]);
        if (!old)
            return NTFS_NO_MEMORY;
        if (volume->ReadFrs(number, old.get(), false) == 0 &&
            std::memcmp(old.get(), "FILE", 4) == 0)
            previous = ntfsGet16(old.get() + 16);
    }
    NTFS_FRS* frs = nullptr;
    if (std::uint32_t r = volume->OpenFrs(number, kFrsOpenFormat, &frs))
        return r;
    std::uint32_t r = frs->FormatRecord(0, nullptr, 0, 0, directory ? 0x23 : 0x13, number);
    std::uint8_t* base = frs->GetFrsBuf(0);
    // Zero is skipped, because a sequence of 0 in a reference means that it is not checked. So 7
    // becomes 8, and 65535 wraps to 0 and becomes 1.
    std::uint16_t seq = static_cast<std::uint16_t>(previous + 1);
    if (seq == 0)
        seq = 1;
    ntfsPut16(base + 16, seq);
    if (r == 0)
        r = CreateFileNameAttributes(frs, name, parent, attributes, directory ? 0x02 : 0);
    // A new file gets an empty, unnamed, resident data attribute; a directory gets an index root
    // in its place.
    if (r == 0 && !directory)
        r = frs->AddResidentAttribute(kNtfsData, 0, nullptr, 0, nullptr, nullptr);
    if (r == 0 && directory) {
        // An empty index root of 48 bytes: 16 for the root header, 16 for the index header and 16
        // for the end entry. The index header at 16 counts from its own start, so the first entry
        // lies at 16 and both the used and the allocated size are 32, the header plus that one
        // entry.
        std::uint8_t root[48] = {};
        ntfsPut32(root, kNtfsFileName);
        ntfsPut32(root + 4, kNtfsCollateFileName);
        const std::uint8_t perBlock = volume->GetBootSector()[kNtfsBootClustersPerIndex];
        ntfsPut32(root + 8, SizeFromClustersByte(perBlock, volume->GetClusterSize()));
        root[12] = perBlock;
        ntfsPut32(root + 16, 16);
        ntfsPut32(root + 20, 32);
        ntfsPut32(root + 24, 32);
        // The end entry has no key: its length is 16, the bare entry header, and flag 2 marks it
        // as the last of its node. Without it a search of the node would have no end.
        ntfsPut16(root + 32 + 8, 16);
        ntfsPut16(root + 32 + 12, 2);
        r = frs->AddResidentAttribute(kNtfsIndexRoot, 4, kI30, 48, root, nullptr);
    }
    if (r == 0) {
        // The attributes lie at offset 32 of the standard information, behind four 8-byte times.
        // The record has to hold this attribute already, in resident form (byte 8 is 0), since the
        // value is changed in place; if not, the creation fails.
        std::uint8_t* si = frs->FindAttributeRecord(base, kNtfsStandardInformation, 0, nullptr,
                                                    kNtfsAnyInstance, false, &r);
        if (si == nullptr || si[8] != 0)
            r = r != 0 ? r : NTFS_MUST_BE_RESIDENT;
        else
            ntfsPut32(si + ntfsGet16(si + 20) + 32, attributes | (directory ? kDirectoryFlag : 0));
    }
    // The record is written only when every step before has succeeded, so a half-built one is not
    // flushed here.
    if (r == 0) {
        frs->MarkModified();
        r = frs->Flush();
    }
    if (sequence != nullptr)
        *sequence = seq;
    // The record is closed on the failure path too, and an earlier error takes precedence over one
    // from closing.
    const std::uint32_t closed = volume->CloseFrs(frs);
    return r != 0 ? r : closed;
}

// Enters each name of record `number` that belongs to `directory` into that directory's index,
// then raises the record's link count by the entries made. A file with a long and a short name
// thus gains two links. The record must already be on disk and in use, with its final sequence
// number, because the entries carry that number.
std::uint32_t NTFS_FILESYSTEM::AddFrsToIndex(std::uint32_t number, std::uint32_t directory) {
    if (clusterSize_ > 4096) {
        DbgPrint("AddFrsToIndex: [Error] ClustersPerIndexBuffer > 4K\n");
        return NTFS_BAD_CLUSTER_SIZE;
    }
    NTFS_FRS* dir = nullptr;
    if (std::uint32_t r = OpenFrs(directory, kFrsOpenReadInUse, &dir))
        return r;
    NTFS_FRS* frs = nullptr;
    NTFS_INDEX* index = nullptr;
    std::uint32_t r = dir->OpenIndex(0, 4, kI30, &index);
    if (r == 0)
        r = OpenFrs(number, kFrsOpenReadInUse, &frs);
    std::uint32_t added = 0;
    if (r == 0) {
        const std::uint16_t sequence = SequenceOf(frs);
        std::vector<std::vector<std::uint8_t>> names;
        r = frs->GetFileNameValues(&names);
        // Names of other folders (hard links) stay where they are; a failed insertion takes the
        // entries already made out again, so no entry outlives its record.
        for (const std::vector<std::uint8_t>& name : names) {
            if (r != 0)
                break;
            // A file name value starts with its parent's reference, so the first four bytes are
            // the low part of the parent's record number.
            if (ntfsGet32(name.data()) != directory)
                continue;
            // Enough for the longest name: a 16-byte entry header, 66 fixed bytes and 2 * 255
            // bytes of name make 592.
            std::uint8_t entry[616];
            ntfsBuildNameEntry(name.data(), number, sequence, entry);
            r = ntfsBtreeInsert(index, entry);
            if (r != 0) {
                DbgPrint("AddFrsToIndex: [Error] Failure adding entry to index\n");
                // An entry that cannot be taken out again stays counted as a link, so that the
                // record it names is not released under it.
                std::uint32_t stranded = 0;
                // Walks the names again in the same order and with the same filter, so the first
                // `added` matches are exactly the entries made before the failure. If the short
                // name went in and the long one failed, `added` is 1: the short name is removed,
                // `added` drops to 0 and the loop stops before the long one.
                for (const std::vector<std::uint8_t>& made : names) {
                    if (added == 0)
                        break;
                    if (ntfsGet32(made.data()) != directory)
                        continue;
                    ntfsBuildNameEntry(made.data(), number, sequence, entry);
                    if (const std::uint32_t back = ntfsBtreeDelete(index, entry)) {
                        DbgPrint("AddFrsToIndex: [Error] Could not take an entry back out. "
                                 "Result = %d\n",
                                 static_cast<int>(back));
                        ++stranded;
                    }
                    --added;
                }
                added = stranded;
                break;
            }
            ++added;
        }
        // Without an entry in the directory the record could not be reached by its path, so this
        // counts as a failure even though no step failed.
        if (added == 0 && r == 0)
            r = kNameMissing;
        std::uint8_t* base = frs->GetFrsBuf(0);
        // Runs after a failed insertion too, where `added` holds the number of stranded entries.
        // ReleaseFailedRecord opens the record afterwards and decides by this count, so it has to
        // be flushed.
        ntfsPut16(base + 18, static_cast<std::uint16_t>(ntfsGet16(base + 18) + added));
        frs->MarkModified();
        const std::uint32_t w = frs->Flush();
        if (w != 0)
            DbgPrint("AddFrsToIndex: [Error] Could not write file. jtRet == %d\n",
                     static_cast<int>(w));
        if (r == 0)
            r = w;
    }
    if (frs != nullptr)
        CloseFrs(frs);
    // The index was opened through the directory's record, so it is closed before that record.
    dir->CloseIndex(index);
    const std::uint32_t closed = CloseFrs(dir);
    return r != 0 ? r : closed;
}

// Frees a record: its clusters in memory first, then a blank header on disk, then extension
// records and the bitmaps. `freeClusters` false leaves the clusters marked as used;
// `writeMftBitmap` false leaves writing the MFT bitmap and mirror to the caller. Index entries
// that name the record are not touched, so they must be gone before.
std::uint32_t NTFS_FILESYSTEM::DeleteFrs(std::uint32_t number, bool freeClusters,
                                         bool writeMftBitmap) {
    NTFS_FRS* frs = nullptr;
    if (std::uint32_t r = OpenFrs(number, kFrsOpenRead, &frs))
        return r;
    std::uint32_t r = 0;
    std::vector<std::uint32_t> extensions;
    // The clusters given back, so that a failed write can take them again.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> freed;
    // Skips runs without clusters, such as holes, and runs that reach past the bitmap. Only the
    // bitmap in memory changes here; `freed` remembers each cleared range so that both failure
    // paths below can set it again.
    auto release = [&](NTFS_RUN* run) {
        if (run->HasClusters() && run->End() <= volumeBitmap_->ValidBits()) {
            volumeBitmap_->ClearRange(run->lcn, run->length);
            freed.emplace_back(run->lcn, run->length);
        }
    };
    const bool wasInUse = (frs->GetFlags() & NTFS_FRS::kValid) != 0;
    // A record not in use has no clusters or extension records to give back: its old contents may
    // describe clusters that have since gone to another file.
    if (frs->GetFlags() & NTFS_FRS::kValid) {
        if (freeClusters) {
            if (NtfsRunList* runs = frs->GetExtentList()) {
                for (NTFS_RUN* run = runs->First(); run != nullptr; run = run->next)
                    release(run);
                flags_ |= kVolumeBitmapChanged;
            }
        }
        // Attributes held in extension records go with their records.
        std::uint32_t length = 0;
        const std::uint8_t* list = frs->GetAttributeList(&length);
        for (std::uint32_t at = 0; list != nullptr && at < length;) {
            // A malformed entry ends the walk, because its length can no longer be relied on to
            // find the next one.
            if (ntfsCheckListEntry(list, length, at) != 0)
                break;
            const std::uint32_t other = ntfsGet32(list + at + 16);
            // Attributes kept in extension records give their clusters back too.
            if (freeClusters && other != number && ntfsGet64(list + at + 8) == 0) {
                std::uint32_t opened = 0;
                NTFS_ATTR* attribute = frs->OpenAttrByListEntry(list + at, &opened);
                if (attribute != nullptr) {
                    if (attribute->IsNonResident()) {
                        for (NTFS_RUN* run = attribute->Runs().First(); run != nullptr;
                             run = run->next)
                            release(run);
                        flags_ |= kVolumeBitmapChanged;
                    }
                    frs->CloseAttr(attribute);
                }
            }
            // Several attributes can share one extension record, so each number is noted once;
            // otherwise the record would be blanked and freed more than once.
            if (other != number) {
                bool known = false;
                for (std::uint32_t e : extensions)
                    known = known || e == other;
                if (!known)
                    extensions.push_back(other);
            }
            at += ntfsGet16(list + at + 4);
        }
    }
    std::uint8_t* base = frs->GetFrsBuf(0);
    std::vector<std::uint8_t> before(base, base + frsSize_);
    // The sequence is raised on release as well, so references to the deleted file stop matching
    // at once and not only when the number is reused. It is computed before InitFrsHeader rewrites
    // the header, and put back after it.
    std::uint16_t sequence = static_cast<std::uint16_t>(ntfsGet16(base + 16) + 1);
    if (sequence == 0)
        sequence = 1;
    InitFrsHeader(base, 0, number);
    ntfsPut16(base + 16, sequence);
    r = WriteFrs(number, base);
    if (r != 0) {
        // Nothing of the release reached the disk: the record and its clusters stay in use.
        std::memcpy(base, before.data(), frsSize_);
        for (const auto& [lcn, count] : freed)
            volumeBitmap_->SetRange(lcn, count);
        CloseFrs(frs);
        return r;
    }
    // The attribute list held in memory describes the old contents, so it is dropped before the
    // blanked record is closed.
    frs->ForgetAttributeList();
    const std::uint32_t closed = CloseFrs(frs);
    if (r == 0)
        r = closed;
    std::unique_ptr<std::uint8_t[]> blank(new (std::nothrow) std::uint8_t[frsSize_]);
    for (std::uint32_t e : extensions) {
        // Numbers below 16 belong to the volume's own system records, and those at or above
        // `recordCount_` lie outside the table; neither is blanked, whatever the attribute list
        // says.
        if (!blank || e >= recordCount_ || e < 16)
            continue;
        InitFrsHeader(blank.get(), 0, e);
        WriteFrs(e, blank.get());
        FreeFrsNumber(e);
    }
    FreeFrsNumber(number);
    // The bitmap follows the blanked record on purpose: an interruption between the two writes
    // leaves clusters marked as used without an owner, instead of free clusters that a live record
    // still claims.
    if (flags_ & kVolumeBitmapChanged) {
        const std::uint32_t w = WriteVolumeBitmap();
        if (r == 0)
            r = w;
    }
    if (writeMftBitmap) {
        std::uint32_t w = WriteMftBitmap();
        std::uint32_t mirror = 0;
        if (w == 0)
            w = SyncMftMirror(&mirror);
        if (r == 0)
            r = w;
    }
    // Possible only without extension records, as those have been blanked by now and no copy of
    // them was kept. `before` still has the old sequence number, so existing references to the
    // record match again.
    if (r != 0 && wasInUse && extensions.empty()) {
        // A bitmap that could not be written: the record and its bits go back as they were,
        // so that the caller can put its names back.
        for (const auto& [lcn, count] : freed)
            volumeBitmap_->SetRange(lcn, count);
        if (mftBitmap_ && number < recordCount_)
            mftBitmap_->SetBit(number);
        std::uint32_t back = WriteFrs(number, before.data());
        if (back == 0 && !freed.empty())
            back = WriteVolumeBitmap();
        if (back == 0 && writeMftBitmap)
            back = WriteMftBitmap();
        if (back != 0)
            DbgPrint("NTFS_FILESYSTEM::DeleteFrs: [Error] Could not put FRS# %lu back. jtRet == "
                     "%d\n",
                     static_cast<unsigned long>(number), static_cast<int>(back));
    }
    return r;
}

// The common part of creating: the parent's place, the checks, a new record number and the
// record's entries; `build` makes the record itself.
std::uint32_t NTFS_FILESYSTEM::CreateObject(const char* path, std::uint32_t attributes,
                                            bool directory, bool mustBeNew, std::uint32_t* frsOut,
                                            std::uint32_t* parentOut, std::uint16_t* sequence) {
    // With `mustBeNew` false the lookup is skipped, and an existing name shows up later as 1528
    // from ntfsBtreeInsert; the new record is then released and that code returned.
    std::unique_ptr<char16_t[]> wide;
    if (std::uint32_t r = WidePath(path, &wide))
        return r;
    if (mustBeNew) {
        std::uint32_t found = 0, index = 0;
        const std::uint32_t r = FindFile(path, &found, &index, kNtfsRootFrs);
        if (r == 0) {
            DbgPrint(directory ? "NTFS_FILESYSTEM::CreateDirectory->ERROR: jtRet=%i, Dir Entry "
                                 "FRS# %lu, Index FRS# %lu\n"
                               : "NTFS_FILESYSTEM::CreateFile [Error] Result=%i, File Entry FRS# "
                                 "%lu, Index FRS# %lu\n",
                     static_cast<int>(kAlreadyExists), static_cast<unsigned long>(found),
                     static_cast<unsigned long>(index));
            return kAlreadyExists;
        }
        if (r != kFileNotFound)
            return r;
    }
    std::uint32_t r = LockPartition();
    // Remembers whether this call took the lock, so that a lock held by someone else is not
    // released at the end.
    const bool locked = r == 0;
    if (r != 0 && r != 29)
        return r;
    // A partition that its file class already holds locked is no failure.
    r = 0;
    char16_t* leaf = wide.get();
    std::uint32_t parent = kNtfsRootFrs;
    // For "dir\a" the parent is looked up as "dir" and the leaf is "a". When there is nothing to
    // split, the whole path is the leaf and the parent stays the root directory.
    if (SplitLastComponent(wide.get(), u'\\', &leaf) == 0) {
        r = ResolveDirectory(wide.get(), &parent);
        if (r != 0)
            r = kPathNotFound;
    }
    std::uint32_t number = 0;
    if (r == 0 && (Units(leaf) == 0 || Units(leaf) > 255))
        r = kBadPath;
    // AddFrsToIndex would refuse such a volume too, but only after a record had been allocated and
    // written.
    if (r == 0 && clusterSize_ > 4096) {
        DbgPrint(directory ? "CreateDirectory: [Error] ClustersPerIndexBuffer > 4K\n"
                           : "CreateFile: [Error] ClustersPerIndexBuffer > 4K\n");
        r = NTFS_BAD_CLUSTER_SIZE;
    }
    if (r == 0) {
        // Room for a new index block of the parent and the record's growth.
        const std::uint32_t perBlock =
            BytesToClusters(SizeFromClustersByte(boot_[kNtfsBootClustersPerIndex], clusterSize_));
        // With 4096-byte index blocks and 4096-byte clusters this is 1 + 2 = 3 clusters. Testing
        // before AllocateFrs means that a full volume is refused before anything is changed.
        const std::uint32_t need = perBlock + 2;
        if (volumeBitmap_->GetClearCount(0, clusterCount_ - 1, need) < need)
            r = kNoShortName;
    }
    if (r == 0)
        r = AllocateFrs(false, &number);
    if (r == 0) {
        // The bitmaps and the mirror are written before the record is built, so the number is
        // marked as taken on disk before a live record appears under it.
        std::uint32_t mirror = 0;
        if (flags_ & kVolumeBitmapChanged)
            r = WriteVolumeBitmap();
        if (r == 0)
            r = WriteMftBitmap();
        if (r == 0)
            r = SyncMftMirror(&mirror);
        if (r == 0) {
            r = BuildRecord(this, number, parent, attributes, leaf, directory, sequence);
            if (r == 0) {
                r = AddFrsToIndex(number, parent);
                if (r != 0)
                    DbgPrint(directory ? "CreateDirectory: [Error] AddFrsToIndex failed. Result = "
                                         "%d. DeleteFrs called.\n"
                                       : "CreateFile: [Error] AddFrsToIndex failed. Result = %d. "
                                         "DeleteFrs called.\n",
                             static_cast<int>(r));
            }
            // Covers a failed build as well as a failed index entry; `r` keeps the original error
            // whatever the release does.
            if (r != 0)
                ReleaseFailedRecord(this, number, directory);
        }
    }
    if (locked)
        UnlockPartition(0);
    // `frsOut` and `parentOut` are set only on success. `sequence` is filled by BuildRecord and
    // may be set even when the creation fails, so it has meaning only with a result of 0.
    if (r == 0) {
        if (frsOut != nullptr)
            *frsOut = number;
        if (parentOut != nullptr)
            *parentOut = parent;
    }
    return r;
}

// Without `exclusive` the search for an existing file is left out, but an equal name in the parent
// still makes the creation fail.
std::uint32_t NTFS_FILESYSTEM::CreateFile(const char* path, std::uint32_t attributes,
                                          std::uint32_t* frs, std::uint32_t* parent,
                                          bool exclusive) {
    return CreateObject(path, attributes, false, exclusive, frs, parent, nullptr);
}

// A directory is always looked up first, so an existing name gives 300 before the partition is
// locked or a record is allocated.
std::uint32_t NTFS_FILESYSTEM::CreateDirectory(const char* path, std::uint32_t attributes,
                                               std::uint32_t* frs, std::uint32_t* parent,
                                               std::uint16_t* sequence) {
    return CreateObject(path, attributes, true, true, frs, parent, sequence);
}
