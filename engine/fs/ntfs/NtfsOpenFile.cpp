// Open files of an NTFS volume: the unnamed data stream of a record, read and written at a
// position. Data and initialized sizes follow every write, so bytes written anywhere before
// close stay part of the file; the parent's index entries take the sizes at close.
#include "engine/fs/ntfs/NtfsOpenFile.h"

#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Takes a file from path to open handle, moves data at its position, and settles sizes and
// clusters at close. OpenFile resolves a path to a record number for OpenFile2, which keeps the
// record and its data attribute open in an NTFS_OPEN_FILE until CloseFile releases them. ReadFile,
// WriteFile and SeekFile share the position in that structure. WriteFile and SetFileSize set
// kWritten, and that flag makes CloseFile save the runs, flush the record and then call
// UpdateIndexEntries.
constexpr std::uint32_t kBadPath = 505;
constexpr std::uint32_t kNotAFile = 1681;
constexpr std::uint32_t kNoDataAttribute = 20;
constexpr std::uint32_t kReadOnly = 79;
constexpr std::uint32_t kPastAllocation = 10;
constexpr std::uint32_t kNoAllocatedSize = 47;
constexpr std::uint32_t kAllButName = 0x1 | 0xF0 | 0x300 | 0x1000 | 0x10000;
// The position is held in 32 bits, so a write may end no further than this.
constexpr std::uint64_t kMaxEnd = 0xFFFFFFFFull;

// Writes zeros over [from, to) in pieces of at most 4096 bytes: a gap of 10000 takes 4096, 4096
// and 1808. Nothing is written when from is not below to.
std::uint32_t ZeroFill(NTFS_ATTR* data, std::uint64_t from, std::uint64_t to) {
    static const std::uint8_t zeros[4096] = {};
    while (from < to) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(to - from, sizeof zeros));
        if (std::uint32_t r = data->Write(from, zeros, n))
            return r;
        from += n;
    }
    return 0;
}

} // namespace

// Refuses an empty path or one ending in a backslash before any lookup, then looks the path up
// from the root record. A directory gives kBadPath here, while OpenFile2, called directly with its
// number, gives kNotAFile.
std::uint32_t NTFS_FILESYSTEM::OpenFile(const char* path, NTFS_OPEN_FILE** out) {
    if (out == nullptr)
        return NTFS_BAD_ARGUMENT;
    *out = nullptr;
    if (path == nullptr)
        return NTFS_BAD_ARGUMENT;
    const std::size_t length = std::strlen(path);
    if (length == 0 || path[length - 1] == '\\')
        return kBadPath;
    std::uint32_t number = 0, parent = 0;
    if (std::uint32_t r = FindFile(path, &number, &parent, kNtfsRootFrs))
        return r;
    std::uint32_t directory = 0;
    if (std::uint32_t r = IsDirectory(number, &directory))
        return r;
    if (directory)
        return kBadPath;
    return OpenFile2(number, out);
}

// On success the caller owns the returned structure and gives it back through CloseFile. On
// failure *out stays null and whatever was opened is closed again.
std::uint32_t NTFS_FILESYSTEM::OpenFile2(std::uint32_t number, NTFS_OPEN_FILE** out) {
    if (out == nullptr)
        return NTFS_BAD_ARGUMENT;
    *out = nullptr;
    std::unique_ptr<NTFS_OPEN_FILE> file(new (std::nothrow) NTFS_OPEN_FILE);
    if (!file)
        return NTFS_NO_MEMORY;
    if (std::uint32_t r = OpenFrs(number, kFrsOpenReadInUse, &file->frs))
        return r;
    std::uint32_t directory = 0;
    std::uint32_t r = file->frs->IsDirectory(&directory);
    if (r == 0 && directory)
        r = kNotAFile;
    if (r == 0)
        file->data =
            file->frs->OpenAttr(kAttrEither, kNtfsData, 0, nullptr, kNtfsAnyInstance, false, &r);
    if (r == 0 && file->data == nullptr)
        r = kNoDataAttribute;
    // Bit 0x0001 of the attribute flags marks compressed data, which is refused as kNotAFile.
    if (r == 0 && (ntfsGet16(file->data->GetRecord() + 12) & 0x0001))
        r = kNotAFile;
    if (r == 0) {
        std::uint32_t count = 0;
        std::uint8_t* base = file->frs->GetFrsBuf(0);
        // The walk has a status of its own, so an error in it ends the count without failing the
        // open. Just the base record is searched; data attributes held in extension records are
        // not counted.
        std::uint32_t walk = 0;
        for (std::uint8_t* a = file->frs->FirstAttribute(base, &walk); walk == 0 && a != nullptr;
             a = file->frs->NextAttribute(base, a, &walk)) {
            if (ntfsGet32(a) == kNtfsData)
                ++count;
        }
        if (count > 1)
            file->flags |= NTFS_OPEN_FILE::kSeveralStreams;
    }
    // The attribute is closed before the record it belongs to; the unique_ptr then frees the
    // structure itself.
    if (r != 0) {
        if (file->data != nullptr)
            file->frs->CloseAttr(file->data);
        CloseFrs(file->frs);
        return r;
    }
    *out = file.release();
    return 0;
}

// Reading stops at the data size: with 100 bytes, position 90 and count 50, it delivers 10. At or
// past the end it succeeds with 0 bytes. The position moves after a successful read, and *done
// stays 0 on failure.
std::uint32_t NTFS_FILESYSTEM::ReadFile(NTFS_OPEN_FILE* file, void* buffer, std::uint32_t count,
                                        std::uint32_t* done) {
    if (done != nullptr)
        *done = 0;
    if (file == nullptr || file->data == nullptr || (buffer == nullptr && count != 0))
        return NTFS_BAD_ARGUMENT;
    const std::uint64_t size = file->data->GetDataSize();
    const std::uint64_t left = file->position < size ? size - file->position : 0;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, left));
    if (n != 0) {
        if (std::uint32_t r = file->data->Read(file->position, buffer, n))
            return r;
    }
    file->position += n;
    if (done != nullptr)
        *done = n;
    return 0;
}

// Writes at the position and advances it, growing the file as needed. A count of 0 is not a no-op:
// with the position past the end, the file is still extended to it, filled with zeros.
std::uint32_t NTFS_FILESYSTEM::WriteFile(NTFS_OPEN_FILE* file, const void* buffer,
                                         std::uint32_t count) {
    if (file == nullptr || file->data == nullptr || (buffer == nullptr && count != 0))
        return NTFS_BAD_ARGUMENT;
    if (file->flags & NTFS_OPEN_FILE::kReadOnly)
        return kReadOnly;
    const std::uint64_t end = file->position + count;
    if (end > kMaxEnd)
        return NTFS_BAD_ARGUMENT;
    NTFS_ATTR* data = file->data;
    std::uint32_t r = 0;
    if (!data->IsNonResident()) {
        std::uint32_t length = 0;
        const std::uint8_t* value = data->GetValue(&length);
        const auto newLength = static_cast<std::uint32_t>(std::max<std::uint64_t>(length, end));
        const std::uint32_t inUse = ntfsGet32(file->frs->GetFrsBuf(0) + 24);
        // The value stays resident while its rounded length fits the free part of the record. With
        // 1024-byte records, 400 bytes in use and a 100-byte value, the limit is 104 + 1024 - 400
        // = 728, so a rounded length of 720 stays and 728 moves out to clusters.
        if (ntfsUp8(newLength) < ntfsUp8(length) + frsSize_ - inUse) {
            // The copy starts as zeros, so a gap between the old end and the position is already
            // filled.
            std::vector<std::uint8_t> copy(newLength, 0);
            if (length != 0)
                std::memcpy(copy.data(), value, length);
            if (count != 0)
                std::memcpy(copy.data() + file->position, buffer, count);
            if ((r = data->ResizeResident(length, newLength, copy.data())) != 0)
                return r;
            if ((r = data->SetSizes(newLength, ~std::uint64_t{0}, ~std::uint64_t{0}, false,
                                    false)) != 0)
                return r;
            file->position = static_cast<std::uint32_t>(end);
            file->flags |= NTFS_OPEN_FILE::kWritten;
            return 0;
        }
        // The old value moves to clusters first; the new bytes then take the same path as for a
        // file that was non-resident from the start.
        if ((r = file->frs->MakeNonResident(data, length, false)) != 0)
            return r;
    }
    const std::uint64_t allocated = data->GetAllocatedSize();
    if (allocated < end) {
        if ((r = data->AddClusters(BytesToClusters(end - allocated))) != 0)
            return r;
    }
    const std::uint64_t dataSize = data->GetDataSize();
    // Bytes past the data size count as unwritten even if the initialized size reaches further, so
    // growing the file again zeroes them instead of bringing old contents back.
    const std::uint64_t initialized = std::min(data->GetInitializedSize(), dataSize);
    const std::uint64_t newAllocated = std::max(allocated, RoundUpToCluster(end));
    const std::uint64_t newSize = std::max(dataSize, end);
    // The initialized size keeps its old value here and is raised by the last SetSizes, after the
    // bytes are written. If a write in between fails, this method has not declared them
    // initialized.
    if (newSize != dataSize || newAllocated != allocated) {
        if ((r = data->SetSizes(newSize, newAllocated, initialized, true, false)) != 0)
            return r;
    }
    // A gap between what was written and this write reads as zeros from now on.
    if (file->position > initialized && (r = ZeroFill(data, initialized, file->position)) != 0)
        return r;
    if (count != 0 && (r = data->Write(file->position, buffer, count)) != 0)
        return r;
    const std::uint64_t newInitialized = std::max(initialized, end);
    if ((r = data->SetSizes(newSize, newAllocated, newInitialized, true, false)) != 0)
        return r;
    file->position = static_cast<std::uint32_t>(end);
    file->flags |= NTFS_OPEN_FILE::kWritten;
    return 0;
}

// Stores the position without checking it against the size. Past the end, ReadFile returns 0 bytes
// and WriteFile fills the gap. CloseFile looks at it too: a written file whose size is below the
// position is extended to it.
std::uint32_t NTFS_FILESYSTEM::SeekFile(NTFS_OPEN_FILE* file, std::uint32_t position) {
    if (file == nullptr)
        return NTFS_BAD_ARGUMENT;
    if (file->data == nullptr)
        return kNoDataAttribute;
    file->position = position;
    return 0;
}

// Returns 0 for a missing file and for an all-ones size as well as for an empty file, so 0 does
// not tell them apart. Sizes over 32 bits are reported as 0xFFFFFFFF.
std::uint32_t NTFS_FILESYSTEM::GetFileSize(NTFS_OPEN_FILE* file) {
    if (file == nullptr || file->data == nullptr)
        return 0;
    const std::uint64_t size = file->data->GetDataSize();
    if (size == ~std::uint64_t{0})
        return 0;
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
}

// Sets the size within the space the file already has, adding no clusters and freeing none. The
// position is left alone, so to keep a smaller size the caller must seek to it or below before
// closing: after writing 1000 bytes and setting 400, a close at position 1000 ends with 1000.
std::uint32_t NTFS_FILESYSTEM::SetFileSize(NTFS_OPEN_FILE* file, std::uint32_t size) {
    if (file == nullptr || file->data == nullptr)
        return NTFS_BAD_ARGUMENT;
    const std::uint64_t allocated = file->data->GetAllocatedSize();
    if (allocated == ~std::uint64_t{0})
        return kNoAllocatedSize;
    if (file->data->IsNonResident() && size > allocated)
        return kPastAllocation;
    std::uint32_t length = 0;
    // GetValue runs first, through the comma, so that length is filled before it is compared.
    if (!file->data->IsNonResident() && (file->data->GetValue(&length), size > length))
        return kPastAllocation;
    const std::uint64_t initialized =
        std::min<std::uint64_t>(file->data->GetInitializedSize(), size);
    if (std::uint32_t r = file->data->SetSizes(size, allocated, initialized, true, false))
        return r;
    file->flags |= NTFS_OPEN_FILE::kWritten | NTFS_OPEN_FILE::kSizeSet;
    return 0;
}

// A record can carry several names, each with its own directory entry, so the update is repeated
// for each one until the first error. The record is closed in either case, and an update error
// takes precedence over a close error.
std::uint32_t NTFS_FILESYSTEM::UpdateIndexEntries(std::uint32_t number) {
    NTFS_FRS* frs = nullptr;
    if (std::uint32_t r = OpenFrs(number, kFrsOpenReadInUse, &frs))
        return r;
    std::vector<std::vector<std::uint8_t>> names;
    std::uint32_t r = frs->GetFileNameValues(&names);
    for (const std::vector<std::uint8_t>& name : names) {
        if (r != 0)
            break;
        r = frs->UpdateDirectoryEntry(name.data(), kAllButName, 0xFFFFFFFFu);
    }
    const std::uint32_t closed = CloseFrs(frs);
    return r != 0 ? r : closed;
}

// Frees the structure whatever the result, so the pointer is dead after any call. Later steps
// still run after an error, and the first error is the one returned. The file must come from
// OpenFile2, since frs and data are used without a null check.
std::uint32_t NTFS_FILESYSTEM::CloseFile(NTFS_OPEN_FILE* file) {
    if (file == nullptr)
        return NTFS_BAD_ARGUMENT;
    std::unique_ptr<NTFS_OPEN_FILE> owned(file);
    std::uint32_t first = 0;
    if (file->flags & NTFS_OPEN_FILE::kWritten) {
        NTFS_ATTR* data = file->data;
        std::uint64_t size = data->GetDataSize();
        // A file written past a size that was set lower ends at the position, and keeps no
        // clusters beyond it.
        const bool belowPosition = size < file->position;
        if (belowPosition) {
            size = file->position;
            first =
                data->SetSizes(size, ~std::uint64_t{0}, data->GetInitializedSize(), false, false);
        }
        if (first == 0 && data->IsNonResident() &&
            (belowPosition || (file->flags & NTFS_OPEN_FILE::kTrim))) {
            const std::uint32_t keep = BytesToClusters(size);
            if (data->Runs().Clusters() > keep) {
                first = data->Truncate(keep);
                if (first == 0)
                    first = data->SetSizes(size, RoundUpToCluster(size),
                                           std::min(data->GetInitializedSize(), size), true, false);
            }
        }
        // Runs are saved into the record before it is flushed, and both happen even if trimming
        // failed.
        const std::uint32_t saved = data->SaveRuns();
        if (first == 0)
            first = saved;
        file->frs->MarkModified();
        const std::uint32_t flushed = file->frs->Flush();
        if (first == 0)
            first = flushed;
        // Directory entries are updated only after everything before succeeded, so they do not
        // announce sizes the record failed to store.
        if (first == 0)
            first = UpdateIndexEntries(file->frs->GetNumber());
    }
    // The flag belongs to the volume, not to this file, so closing a file that was only read also
    // writes a bitmap changed elsewhere.
    if (flags_ & kVolumeBitmapChanged) {
        const std::uint32_t w = WriteVolumeBitmap();
        if (w != 0)
            DbgPrint("NTFS_FILESYSTEM::CloseFile failed writing volume bitmap\n");
        if (first == 0)
            first = w;
    }
    const std::uint32_t a = file->frs->CloseAttr(file->data);
    const std::uint32_t c = CloseFrs(file->frs);
    if (first == 0)
        first = a != 0 ? a : c;
    return first;
}
