// NtfsServices.cpp --- what the engine asks of NTFS partitions outside an open file system: the
// creator for the factory, the label and the usage estimate of engine start.
#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskVariant.h"
#include "engine/fs/FileSystemCreators.h"
#include "engine/fs/StateMap.h"
#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/partitions/FsMoreServices.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <new>

// Answers engine queries about an NTFS partition by going through the file system factory, for
// which this creator makes the object. The label and usage queries follow one path: OpenNtfs gets
// a shared file system, the volume is initialised unless someone already holds it open, the values
// are read, and both steps are undone in reverse order. The state found by IsOpen decides who ends
// the volume's use, so it has to be taken before InitVolume.
std::uint32_t NewNtfsFileSystem(PARTITION_INFO* pi, FILESYSTEM** out) {
    *out = new (std::nothrow) NTFS_FILESYSTEM(pi);
    return *out != nullptr ? 0 : NTFS_NO_MEMORY;
}

namespace {

// The partition's NTFS file system from the factory, or the factory's error.
std::uint32_t OpenNtfs(PARTITION_INFO* pi, FILESYSTEM** fs, NTFS_FILESYSTEM** ntfs) {
    *ntfs = nullptr;
    // On failure the caller has nothing to close: either the factory gave no file system, or one
    // of another type is closed again below.
    if (std::uint32_t r = OpenFileSystem(pi, fs, FS_OPEN_SHARED, FSK_NTFS, nullptr))
        return r;
    *ntfs = dynamic_cast<NTFS_FILESYSTEM*>(*fs);
    if (*ntfs == nullptr) {
        CloseFileSystem(*fs);
        return FS_NOT_SUPPORTED;
    }
    return 0;
}

} // namespace

std::uint32_t ntfsGetPartitionLabel(PARTITION_INFO* pi, char16_t* buffer, std::uint32_t sizeBytes) {
    if (pi == nullptr || buffer == nullptr)
        return NTFS_BAD_ARGUMENT;
    // The label is emptied before the volume is opened, so a failure on the way leaves an empty
    // string when there is room for one.
    if (sizeBytes >= sizeof(char16_t))
        buffer[0] = 0;
    FILESYSTEM* fs = nullptr;
    NTFS_FILESYSTEM* ntfs = nullptr;
    std::uint32_t r = OpenNtfs(pi, &fs, &ntfs);
    if (r != 0)
        return r;
    // A volume that its other user holds open is read as it is and left open.
    const bool held = ntfs->IsOpen();
    if (!held)
        r = ntfs->InitVolume(1, false);
    if (r == 0)
        r = ntfs->GetLabel(buffer, sizeBytes);
    // Also runs after a failed InitVolume, so a half-initialised volume does not stay behind in
    // the shared object.
    if (!held)
        ntfs->UnInit();
    CloseFileSystem(fs);
    return r;
}

std::uint32_t ntfsEstimateFilesAndFreeSects(PARTITION_INFO* pi, std::uint32_t* freeSectors,
                                            std::uint32_t* logFileSectors) {
    if (pi == nullptr || freeSectors == nullptr)
        return NTFS_BAD_ARGUMENT;
    *freeSectors = 0;
    FILESYSTEM* fs = nullptr;
    NTFS_FILESYSTEM* ntfs = nullptr;
    std::uint32_t r = OpenNtfs(pi, &fs, &ntfs);
    if (r != 0)
        return r;
    const bool held = ntfs->IsOpen();
    if (!held)
        r = ntfs->InitVolume(0, false);
    if (r == 0) {
        // Free clusters times 512-byte sectors per cluster, in 64 bits: 1,000,000 free clusters of
        // 4096 bytes give 8,000,000 sectors. The result is capped at the largest 32-bit value.
        const std::uint32_t clusters = ntfs->GetClusterCount();
        const std::uint64_t free =
            std::uint64_t{ntfs->GetVolumeBitmap()->GetClearCount(0, clusters - 1, kStateMapNone)} *
            (ntfs->GetClusterSize() / 512);
        *freeSectors = static_cast<std::uint32_t>(std::min<std::uint64_t>(free, 0xFFFFFFFFu));
        // With a record of 8,000 sectors and 3,000 in use, a free count of 8,000 or more becomes
        // 5,000; with 9,000 in use it becomes 0.
        if (dlBoundsNtfsFreeSectors() && *freeSectors >= pi->ulFsSects) {
            // No more free than the record's own size allows: that size less what is in use.
            const std::uint64_t used = std::uint64_t{ntfs->GetVolumeBitmap()->GetSetCount(
                                           0, clusters - 1, kStateMapNone)} *
                                       (ntfs->GetClusterSize() / 512);
            *freeSectors =
                pi->ulFsSects > used ? static_cast<std::uint32_t>(pi->ulFsSects - used) : 0;
        }
        // A side result in the partition record: the number of MFT records in use, which counts
        // the system's own records too.
        pi->ulFiles =
            ntfs->GetMftBitmap()->GetSetCount(0, ntfs->GetRecordCount() - 1, kStateMapNone);
        NTFS_FRS* frs = nullptr;
        NTFS_ATTR* log = nullptr;
        const std::uint32_t l =
            ntfs->OpenFrsAttribute(kNtfsLogFileFrs, kNtfsData, 0, nullptr, &frs, &log);
        // The log file's size is an extra: failing to open it is traced but does not fail the
        // estimate.
        if (l != 0) {
            DbgPrint("ntfsEstimateFilesAndFreeSects: [ILOGF01] error %d", static_cast<int>(l));
        } else {
            if (logFileSectors != nullptr && ntfs->GetBytesPerSector() != 0)
                *logFileSectors =
                    static_cast<std::uint32_t>(log->GetAllocatedSize() / ntfs->GetBytesPerSector());
            ntfs->CloseFrsAttribute(frs, log);
        }
    }
    if (!held)
        ntfs->UnInit();
    CloseFileSystem(fs);
    return r;
}
