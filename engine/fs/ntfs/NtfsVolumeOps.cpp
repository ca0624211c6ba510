// NtfsVolumeOps.cpp --- bitmap write-back, the MFT mirror, boot-sector fields, the label and the
// bad-cluster list of an open NTFS volume.
#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/SectorList.h"
#include "engine/files/FileBase.h"
#include "engine/fs/StateMap.h"
#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Rounds a bit count up to a multiple of 64: 100 gives 163 & ~63 = 128, while 64 stays 64. The sum
// is formed in 64 bits so that adding 63 does not wrap.
std::uint32_t Round64(std::uint32_t bits) {
    return static_cast<std::uint32_t>((std::uint64_t{bits} + 63) & ~63ull);
}

// Names the $BadClus data stream whose allocated runs are the bad clusters; ReadBadRuns opens it
// by this name.
const char16_t kBadName[] = u"$Bad";

} // namespace

// Stores the in-memory cluster bitmap through its attribute. The changed flag is cleared only
// after the store succeeds, so a failed write stays pending.
std::uint32_t NTFS_FILESYSTEM::WriteVolumeBitmap() {
    if (!(flags_ & kVolumeOpen))
        return NTFS_NOT_OPEN;
    if (!volumeBitmap_ || volumeBitmapAttr_ == nullptr)
        return NTFS_NO_BITMAP;
    // After a shrink $Bitmap holds fewer bits than the old cluster count.
    const std::uint32_t bits = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(Round64(clusterCount_), volumeBitmapAttr_->GetDataSize() * 8));
    // With 1000 clusters the rounded count is 1024 bits, but an attribute of 120 data bytes limits
    // the store to 960. The limit keeps the store within the attribute's present size.
    if (std::uint32_t r = volumeBitmapAttr_->StoreBitmap(volumeBitmap_.get(), bits))
        return r;
    flags_ &= ~kVolumeBitmapChanged;
    return 0;
}

// Works as WriteVolumeBitmap does, but the length follows the number of MFT records. SyncMftMirror
// calls it when the bitmap has pending changes.
std::uint32_t NTFS_FILESYSTEM::WriteMftBitmap() {
    if (!(flags_ & kVolumeOpen))
        return NTFS_NOT_OPEN;
    if (!mftBitmap_ || mftBitmapAttr_ == nullptr)
        return NTFS_NO_BITMAP;
    const std::uint32_t bits = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(Round64(recordCount_), mftBitmapAttr_->GetDataSize() * 8));
    if (std::uint32_t r = mftBitmapAttr_->StoreBitmap(mftBitmap_.get(), bits))
        return r;
    flags_ &= ~kMftBitmapChanged;
    return 0;
}

// Copies the first MFT records from $MFT to its mirror and, when asked, reports the mirror's first
// cluster. Pending changes go to disk first, because the copy is read back through mftData_ and
// would otherwise hold the old contents.
std::uint32_t NTFS_FILESYSTEM::SyncMftMirror(std::uint32_t* mirrorLcn) {
    if (!(flags_ & kVolumeOpen) || mftData_ == nullptr)
        return NTFS_NOT_OPEN;
    if (flags_ & kMftBitmapChanged) {
        if (std::uint32_t r = WriteMftBitmap())
            return r;
    }
    // Tested after the bitmap store, so that a change which that store makes to the $MFT record is
    // flushed as well.
    if (mftFrs_->GetFlags() & NTFS_FRS::kModified) {
        if (std::uint32_t r = mftFrs_->Flush())
            return r;
    }
    NTFS_FRS* frs = nullptr;
    NTFS_ATTR* mirror = nullptr;
    std::uint32_t r = OpenFrsAttribute(kNtfsMftMirrFrs, kNtfsData, 0, nullptr, &frs, &mirror);
    if (r != 0)
        return r;
    // The mirror holds at least four records, a whole cluster of them when a cluster is larger;
    // every one it holds is checked against $MFT, so all are kept in step.
    const std::uint64_t held = frsSize_ != 0 ? mirror->GetDataSize() / frsSize_ : 0;
    // With 4096-byte clusters and 1024-byte records this is 4; with 65536-byte clusters it is 64.
    const std::uint64_t most = std::max<std::uint64_t>(4, clusterSize_ / std::max(frsSize_, 1u));
    // The count is also held to the records the MFT has, but never under 4. A 64-record mirror of
    // an MFT with 40 records gets 40.
    const std::uint64_t count = std::min<std::uint64_t>(std::clamp<std::uint64_t>(held, 4, most),
                                                        std::max<std::uint64_t>(recordCount_, 4));
    std::vector<std::uint8_t> records(static_cast<std::size_t>(count) * frsSize_);
    r = mftData_->Read(0, records.data(), static_cast<std::uint32_t>(records.size()));
    if (r == 0)
        r = mirror->Write(0, records.data(), static_cast<std::uint32_t>(records.size()));
    // The cluster is looked up only once the mirror is written, so a caller that gets 0 back can
    // rely on both.
    if (r == 0 && mirrorLcn != nullptr) {
        std::uint32_t left = 0;
        r = mirror->LookupVcn(0, mirrorLcn, &left);
    }
    // The attribute is closed after a failure too, and the earlier error takes precedence over the
    // one from closing.
    const std::uint32_t closed = CloseFrsAttribute(frs, mirror);
    return r != 0 ? r : closed;
}

// Writes the boot sector to sector 0 and then its copy to the partition's last sector. If the
// first write fails, the copy keeps its former contents.
std::uint32_t NTFS_FILESYSTEM::WriteBootSectors() {
    if (std::uint32_t r = WriteSectors(boot_, 0, 1))
        return r;
    // The copy needs a sector that no cluster covers. 1000 clusters of 4096 bytes take 8000
    // sectors: a partition of 8001 gets its copy at sector 8000, while one of 8000 gets none,
    // since the write would land in the last cluster.
    const std::uint64_t volumeSectors = std::uint64_t{clusterCount_} * (clusterSize_ / 512);
    if (volumeSectors < pi_->NumSects)
        return WriteSectors(boot_, pi_->NumSects - 1, 1);
    return 0;
}

// Puts the hidden-sector count into the boot sector in memory and lets WriteBootSectors carry it
// to both places on disk. The partition's start sector is used unless flag bit 0x4 is set and a
// disk record is present; then it is the sectors per track.
std::uint32_t NTFS_FILESYSTEM::FixHiddenSectors() {
    if (!(flags_ & kVolumeOpen))
        return NTFS_NOT_OPEN;
    const std::uint32_t hidden = (pi_->ulFlags & 0x4) != 0 && pi_->pDi != nullptr
                                     ? pi_->pDi->usSectorsPerTrack
                                     : pi_->StartSect;
    ntfsPut32(boot_ + kNtfsBootHiddenSectors, hidden);
    return WriteBootSectors();
}

// Returns the low four bytes of the serial field from the boot sector in memory, without reading
// the disk.
std::uint32_t NTFS_FILESYSTEM::GetSerialNumber() {
    return ntfsGet32(boot_ + kNtfsBootSerial);
}

// A serial of 0 asks for a fresh one from NewVolumeSerial. The upper half of the eight-byte field
// is cleared, so the value GetSerialNumber returns is then the whole serial.
std::uint32_t NTFS_FILESYSTEM::SetSerialNumber(std::uint32_t serial) {
    if (!(flags_ & kVolumeOpen))
        return NTFS_NOT_OPEN;
    ntfsPut32(boot_ + kNtfsBootSerial, serial != 0 ? serial : NewVolumeSerial());
    ntfsPut32(boot_ + kNtfsBootSerial + 4, 0);
    return WriteBootSectors();
}

std::uint32_t NTFS_FILESYSTEM::SetGeometry(std::uint16_t heads, std::uint16_t sectorsPerTrack) {
    if (!(flags_ & kVolumeOpen))
        return NTFS_NOT_OPEN;
    // Unchanged geometry returns before any write, so neither the boot sectors nor the setup copy
    // is touched.
    if (ntfsGet16(boot_ + kNtfsBootHeads) == heads &&
        ntfsGet16(boot_ + kNtfsBootSectorsPerTrack) == sectorsPerTrack)
        return 0;
    ntfsPut16(boot_ + kNtfsBootHeads, heads);
    ntfsPut16(boot_ + kNtfsBootSectorsPerTrack, sectorsPerTrack);
    if (std::uint32_t r = WriteBootSectors())
        return r;
    // A setup copy of the boot sector follows the new geometry; its absence is no error.
    FILE_BASE* file = nullptr;
    // Reached only after the boot sectors were written. The outcome of this file update does not
    // affect the returned code.
    if (jtFileOpen(&file, "\\$WIN_NT$.~BT\\BOOTSECT.DAT", 0x1104, pi_, nullptr, 0) == 0 &&
        file != nullptr) {
        std::uint32_t done = 0;
        jtFileWrite(file, boot_, 512, &done);
        jtFileClose(file, 0, nullptr);
    }
    return 0;
}

// Copies the UTF-16 volume name out of the $Volume record. The buffer is zeroed before the open,
// so a failed lookup leaves an empty label along with the error.
std::uint32_t NTFS_FILESYSTEM::GetLabel(void* buffer, std::uint32_t length) {
    if (buffer == nullptr)
        return NTFS_BAD_ARGUMENT;
    std::memset(buffer, 0, length);
    NTFS_FRS* frs = nullptr;
    NTFS_ATTR* name = nullptr;
    std::uint32_t r = OpenFrsAttribute(kNtfsVolumeFrs, kNtfsVolumeName, 0, nullptr, &frs, &name);
    if (r != 0)
        return r;
    std::uint32_t valueLength = 0;
    const std::uint8_t* value = name->GetValue(&valueLength);
    // An odd last byte cannot be part of a UTF-16 unit and is dropped; 510 bytes are 255 units.
    valueLength = std::min<std::uint32_t>(valueLength & ~1u, 510);
    if (value != nullptr)
        std::memcpy(buffer, value, std::min(valueLength, length));
    if (length >= 2)
        std::memset(static_cast<std::uint8_t*>(buffer) + ((length - 1) & ~1u), 0, 2);
    return CloseFrsAttribute(frs, name);
}

// On success the caller owns both returned objects and must hand them to CloseFrsAttribute. The 4
// is the length of the stream name in characters, without its terminator.
std::uint32_t NTFS_FILESYSTEM::ReadBadRuns(NTFS_FRS** frs, NTFS_ATTR** bad) {
    if (!(flags_ & kVolumeOpen))
        return NTFS_NOT_OPEN;
    return OpenFrsAttribute(kNtfsBadClusFrs, kNtfsData, 4, kBadName, frs, bad);
}

// Adds the volume's bad clusters to the list as ranges of sectors counted from the volume's start.
// The walk stops at the first error, and ranges added before it stay in the list.
std::uint32_t NTFS_FILESYSTEM::GetBadSectorList(SECT_LIST* list) {
    if (list == nullptr)
        return NTFS_BAD_ARGUMENT;
    NTFS_FRS* frs = nullptr;
    NTFS_ATTR* bad = nullptr;
    std::uint32_t r = ReadBadRuns(&frs, &bad);
    if (r != 0)
        return r;
    const std::uint32_t spc = clusterSize_ / 512;
    for (NTFS_RUN* run = bad->Runs().First(); run != nullptr && r == 0; run = run->next) {
        // The stream is sparse: runs without clusters stand for the good parts of the volume and
        // must not be listed.
        if (!run->HasClusters())
            continue;
        // With 4096-byte clusters spc is 8, so a run of 2 clusters at cluster 100 becomes 16
        // sectors from sector 800. The products are 64-bit so that the limit check below sees the
        // true end.
        const std::uint64_t first = std::uint64_t{run->lcn} * spc;
        const std::uint64_t count = std::uint64_t{run->length} * spc;
        if (first + count > 0xFFFFFFFFull)
            r = NTFS_RUN_PAST_VOLUME;
        else
            r = list->AddRange(static_cast<std::uint32_t>(first),
                               static_cast<std::uint32_t>(count));
    }
    const std::uint32_t closed = CloseFrsAttribute(frs, bad);
    return r != 0 ? r : closed;
}
