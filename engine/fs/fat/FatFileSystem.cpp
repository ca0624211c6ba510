/*
 * Mounts a FAT12, FAT16 or FAT32 volume, keeps its boot sector fields and FAT in memory, and
 * writes both back along with labels, serials and partition types. LoadBootSector parses sector 0
 * into bpb_, which owns the FAT table that ReadFat then fills, so the boot sector has to be loaded
 * before anything that touches the FAT or root directory. FlushFat and WriteFats send the table
 * back to disk and, for FAT32, finish with WriteBootSector so that the free-space figures follow.
 * While metadataChanging_ is set, a flush also brackets its writes with markers in the partition
 * type and the first FAT entries. The free functions at the end open a file system by partition,
 * query it and close it again.
 */
#include "engine/fs/fat/FatFileSystem.h"

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskRecords.h"
#include "engine/files/FileBase.h"
#include "engine/fs/FileSystemCreators.h"
#include "engine/fs/fat/FatBootCode.h"
#include "engine/fs/fat/FatBootSector.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/partitions/PartitionUsage.h"
#include "engine/partitions/PartitionWrite.h"
#include "engine/services/Timing.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace fat;

namespace {

// Partition type and kind that stand in while metadata is being rewritten; SetFinalPartitionType
// replaces them with values computed from the volume.
constexpr std::uint8_t kMarkerType = 0x3C;
constexpr std::uint8_t kMarkerKind = 14;
constexpr std::uint32_t kFat16OsBoot = 1;

// The attribute is compared for equality, not tested as a bit: long-name entries carry 0x0F, which
// includes the label bit 0x08. 0x28 is a label with the archive bit set. A first byte of 0 ends
// the directory and 0xE5 marks a deleted entry.
bool IsLabelEntry(const std::uint8_t* e) {
    return e[0] != 0 && e[0] != 0xE5 && (e[11] == 0x08 || e[11] == 0x28);
}

} // namespace

// Construction reads nothing from disk, so the caller still has to run Init or InitIfNeeded. On
// kNoMemory the out pointer is null.
std::uint32_t NewFatFileSystem(PARTITION_INFO* pi, FILESYSTEM** out) {
    *out = new (std::nothrow) FAT_FILESYSTEM(pi);
    return *out ? kOk : kNoMemory;
}

FAT_FILESYSTEM::FAT_FILESYSTEM(PARTITION_INFO* pi) : FILESYSTEM(pi) {}

FAT_FILESYSTEM::~FAT_FILESYSTEM() {
    UnInit();
}

// initialised_ is set only when both the boot sector and the FAT were read, so after a failure
// InitIfNeeded starts over from a clean state.
std::uint32_t FAT_FILESYSTEM::Init() {
    UnInit();
    std::uint32_t ret = LoadBootSector(nullptr);
    if (ret == kOk) {
        ret = ReadFat();
    }
    initialised_ = ret == kOk;
    return ret;
}

std::uint32_t FAT_FILESYSTEM::InitIfNeeded() {
    return initialised_ ? kOk : Init();
}

std::uint32_t FAT_FILESYSTEM::UnInit() {
    initialised_ = false;
    dirBlocks_.reset();
    bpb_.reset();
    clusterBuffer_.clear();
    clusterBuffer_.shrink_to_fit();
    bytesPerCluster_ = 0;
    sectorsPerCluster_ = 0;
    // Releases everything derived from the volume but leaves the handle alone, which is why Init
    // can call this first and then read through the same handle.
    pStateMap_.reset();
    metadataChanging_ = false;
    return kOk;
}

// With a null pointer the sector is read from disk; otherwise the caller's 512 bytes are used and
// copied to bootSector_, from which GetLabel later takes its fallback label.
std::uint32_t FAT_FILESYSTEM::LoadBootSector(const std::uint8_t* sector) {
    if (sector == nullptr) {
        if (std::uint32_t ret = ReadSectors(bootSector_, 0, 1); ret != kOk) {
            return ret;
        }
        sector = bootSector_;
    } else if (sector != bootSector_) {
        std::memcpy(bootSector_, sector, sizeof bootSector_);
    }
    // Parsing goes into a fresh object, so a sector that fails to parse leaves the current bpb_ in
    // place.
    auto bpb = std::unique_ptr<FAT_BPB_INFO>(new (std::nothrow) FAT_BPB_INFO);
    if (!bpb) {
        return kNoMemory;
    }
    if (std::uint32_t ret = bpb->Parse(sector); ret != kOk) {
        return ret;
    }
    return SetBpb(std::move(bpb));
}

// Takes ownership of the BPB. A nonzero version is refused before anything is replaced. Replacing
// bpb_ also drops the FAT table held by the old one, so the FAT has to be read again afterwards.
std::uint32_t FAT_FILESYSTEM::SetBpb(std::unique_ptr<FAT_BPB_INFO> bpb) {
    if (!bpb) {
        return kBadArgument;
    }
    if (bpb->GetFsVersion() != 0) {
        return kBadFsVersion;
    }
    bpb_ = std::move(bpb);
    if (pi_ != nullptr) {
        pi_->ulSectsPerBlock = bpb_->GetSectorsPerCluster();
    }
    sectorsPerCluster_ = bpb_->GetSectorsPerCluster();
    bytesPerCluster_ = bpb_->GetBytesPerCluster();
    try {
        clusterBuffer_.assign(bytesPerCluster_, 0);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    return kOk;
}

namespace {
ENGINE_TIMER_SLOT g_readFatTimer{"FAT ReadFat", 16};
} // namespace

std::uint32_t FAT_FILESYSTEM::ReadFat() {
    TIMED_SECTION timed(g_readFatTimer);
    if (!bpb_) {
        return kBadArgument;
    }
    if (!bpb_->GetFatTable() && bpb_->CreateFatTable() != kOk) {
        return kNoMemory;
    }
    // FAT copies lie back to back after the reserved sectors. With 32 reserved sectors, 1000
    // sectors per FAT and active FAT 1, reading starts at 1 * 1000 + 32 = 1032.
    const std::uint32_t first =
        bpb_->GetActiveFat() * bpb_->GetSectorsPerFat() + bpb_->GetReservedSectors();
    return bpb_->GetFatTable()->ReadFat(Handle(), first);
}

// typeMarker_ follows the partition table: it becomes true only once the type has been set, and
// FlushFat uses it to tell whether marking is still needed.
std::uint32_t FAT_FILESYSTEM::MarkTypeInProgress() {
    std::uint32_t ret = SetPartitionType(pi_, kMarkerType, kMarkerKind);
    if (ret == kOk) {
        typeMarker_ = true;
    }
    return ret;
}

// Chooses the partition type from the cluster count, volume size and position on the disk, not
// from the FAT type stored in bpb_.
std::uint32_t FAT_FILESYSTEM::SetFinalPartitionType() {
    if (!bpb_ || pi_ == nullptr || pi_->pDi == nullptr) {
        return kBadArgument;
    }
    // The two reserved FAT entries are included, so the limits below are in entries. 4084 clusters
    // give 4086 and count as FAT12, 4085 do not; 65525 clusters give 0xFFF7 and stay FAT16, 65526
    // become FAT32.
    const std::uint64_t e = std::uint64_t{bpb_->GetClusterCount()} + 2;
    const bool logical = (pi_->ulFlags & PI_LOGICAL) != 0;
    // The plain types suit partitions that end within the CHS limit, and logical ones that are not
    // themselves extended or link entries; the others get the LBA variants 0x0C or 0x0E.
    const bool chsSafe = pi_->EndSect() <= pi_->pDi->ulChsLimitSectors ||
                         (logical && pi_->ucFsKind != FSK_EXTENDED && pi_->ucFsKind != FSK_LINK);
    std::uint8_t type;
    std::uint8_t kind = FSK_FAT;
    if (e <= 4086) {
        type = chsSafe ? 0x01 : 0x0E;
    } else if (bpb_->GetTotalSectors() <= 0xFFFF) {
        type = 0x04;
    } else if (e > 0xFFF7) {
        type = chsSafe ? 0x0B : 0x0C;
        kind = FSK_FAT32;
    } else {
        type = chsSafe ? 0x06 : 0x0E;
    }
    // A hidden partition stays hidden under its new type. Types 0x12 and 0xDE are kept as they
    // are, so this test comes last and overrides both the computed type and the hidden form.
    const std::uint8_t former = pi_->ucType;
    if (IsHiddenType(former)) {
        type = HiddenType(type, true);
    }
    if (former == 0x12 || former == 0xDE) {
        type = former;
    }
    std::uint32_t ret = SetPartitionType(pi_, type, kind);
    if (ret == kOk) {
        typeMarker_ = false;
    }
    return ret;
}

// Without metadataChanging_ this is a single pass over all FAT copies. With it, the FATs are
// written twice, first carrying markers in entries 0 and 1 and then with the markers removed, so
// an interrupted flush leaves the markers on disk.
std::uint32_t FAT_FILESYSTEM::FlushFat() {
    if (!bpb_ || !bpb_->GetFatTable()) {
        return kBadArgument;
    }
    FAT_BLOCKS* table = bpb_->GetFatTable();
    const std::uint32_t fats = bpb_->GetNumberOfFats();
    auto updateAll = [&]() -> std::uint32_t {
        for (std::uint32_t k = 0; k < fats; ++k) {
            const std::uint32_t first = bpb_->GetReservedSectors() + k * bpb_->GetSectorsPerFat();
            // The first failure stops the loop, leaving later copies as they were. UpdateFat is
            // told which copy is the last.
            if (std::uint32_t ret = table->UpdateFat(Handle(), first, k + 1 == fats); ret != kOk) {
                return ret;
            }
        }
        return kOk;
    };
    // Remembers who set the type marker. If it was already set on entry, the final type is left to
    // whoever set it.
    bool markedHere = false;
    if (metadataChanging_) {
        if (!typeMarker_) {
            if (std::uint32_t ret = MarkTypeInProgress(); ret != kOk) {
                return ret;
            }
            markedHere = true;
        }
        // Entry 0 normally holds a large media value such as 0xFFFFFFF8, which is replaced by 1. A
        // small value of up to 8 keeps its other bits and gains bit 0, so 2 becomes 3.
        const std::uint32_t v = table->GetNextCluster(0);
        table->SetNextCluster(0, v <= 8 ? (v | 1) : 1, false);
        table->SetNextCluster(1, pi_->ucType, false);
    }
    if (std::uint32_t ret = updateAll(); ret != kOk) {
        return ret;
    }
    // FAT32 keeps a free count and next-free hint outside the FAT, so they are rewritten after
    // each table update.
    if (bpb_->GetFatType() == kFat32) {
        if (std::uint32_t ret = WriteBootSector(false); ret != kOk) {
            return ret;
        }
    }
    if (!metadataChanging_) {
        return kOk;
    }
    // The markers go before the type: a final type over marked FATs is offered to no recovery.
    const std::uint32_t v = table->GetNextCluster(0);
    // Undoes the marking. A 3 drops back to 2 and entry 1 keeps the stored type; a plain 1 has no
    // bit 1, so both entries get their usual media and end-of-chain values back.
    if (v & 2) {
        table->SetNextCluster(0, v & ~1u, false);
    } else {
        table->SetNextCluster(0, 0xFFFFFFF8u, false);
        table->SetNextCluster(1, 0xFFFFFFFFu, false);
    }
    if (std::uint32_t ret = updateAll(); ret != kOk) {
        return ret;
    }
    return markedHere ? SetFinalPartitionType() : kOk;
}

// Writes the whole table rather than just its changes. A copy of 0 means every FAT; any other
// value selects the FAT with that zero-based index.
std::uint32_t FAT_FILESYSTEM::WriteFats(std::uint32_t copy) {
    if (!bpb_ || !bpb_->GetFatTable()) {
        return kBadArgument;
    }
    const std::uint8_t type = bpb_->GetFatType();
    if (type != kFat12 && type != kFat16 && type != kFat32) {
        return kBadType;
    }
    const std::uint32_t fats = bpb_->GetNumberOfFats();
    const bool flags32 = type == kFat32 && fats >= 2;
    // Patches only the FAT32 flags word at offset 40 and keeps the rest of the sector as it is on
    // disk. Bit 7 turns mirroring off and the low bits name the active FAT.
    auto setFlags = [&](std::uint16_t flags) -> std::uint32_t {
        std::uint8_t s[512];
        if (std::uint32_t ret = ReadSectors(s, 0, 1); ret != kOk) {
            return ret;
        }
        Put16(s + 40, flags);
        return WriteSectors(s, 0, 1);
    };
    for (std::uint32_t k = 0; k < fats; ++k) {
        if (copy != 0 && k != copy) {
            continue;
        }
        // The flags point at a FAT that is not being written: 0x81 selects FAT 1 while FAT 0 is
        // rewritten, 0x80 selects FAT 0 for the others. If writing stops halfway, the volume still
        // names a copy outside the current write.
        if (flags32) {
            if (std::uint32_t ret = setFlags(k == 0 ? 0x81 : 0x80); ret != kOk) {
                return ret;
            }
        }
        const std::uint32_t first = bpb_->GetReservedSectors() + k * bpb_->GetSectorsPerFat();
        if (std::uint32_t ret =
                bpb_->GetFatTable()->WriteFat(Handle(), type, first, bpb_->GetSectorsPerFat());
            ret != kOk) {
            return ret;
        }
    }
    // Zero turns mirroring back on once the copies are written.
    if (flags32) {
        if (std::uint32_t ret = setFlags(0); ret != kOk) {
            return ret;
        }
    }
    return type == kFat32 ? WriteBootSector(false) : kOk;
}

// A null bpb means the volume's own BPB is used.
std::uint32_t FAT_FILESYSTEM::BuildBpb(std::uint8_t* sector, FAT_BPB_INFO* bpb) {
    if (sector == nullptr) {
        return kBadArgument;
    }
    return fatBuildBpb(sector, bpb ? bpb : bpb_.get(), pi_);
}

// With fromTemplate the boot code comes from GetBootCode; otherwise fatWriteBootSector gets a null
// template. A bad handle is reported ahead of a missing BPB.
std::uint32_t FAT_FILESYSTEM::WriteBootSector(bool fromTemplate) {
    if (!bpb_ || handle_ < 0) {
        return handle_ < 0 ? FS_BAD_HANDLE : kBadArgument;
    }
    std::uint8_t sectors[3 * 512];
    const std::uint8_t* bootTemplate = nullptr;
    if (fromTemplate) {
        if (std::uint32_t ret = GetBootCode(this, sectors, kFat16OsBoot); ret != kOk) {
            return ret;
        }
        bootTemplate = sectors;
    }
    std::uint32_t freeCount = 0;
    std::uint32_t nextFree = 0;
    // Free clusters are the total less those in use, so 1000 clusters with 400 used give 600. This
    // needs the FAT in memory; FAT12 and FAT16 pass zeros.
    if (bpb_->GetFatType() == kFat32 && bpb_->GetFatTable() && bpb_->GetFatTable()->IsInMemory()) {
        freeCount = bpb_->GetClusterCount() - bpb_->CountUsedClusters();
        nextFree = bpb_->GetFirstFreeCluster();
    } else if (bpb_->GetFatType() == kFat32) {
        // Without the FAT the counts are unknown, which FSInfo says with all ones.
        freeCount = nextFree = 0xFFFFFFFFu;
    }
    return fatWriteBootSector(Handle(), pi_, bpb_.get(), bootTemplate, freeCount, nextFree);
}

// Reads the disk instead of the cached copy. A failed read returns 0, which looks the same as a
// stored serial of 0.
std::uint32_t FAT_FILESYSTEM::GetSerialNumber() {
    std::uint8_t s[512];
    if (ReadSectors(s, 0, 1) != kOk) {
        return 0;
    }
    // Without a BPB, a zero 16-bit sectors-per-FAT field at offset 22 identifies FAT32, whose
    // longer BPB moves the serial from offset 39 to 67.
    const bool fat32 = bpb_ ? bpb_->GetFatType() == kFat32 : Get16(s + 22) == 0;
    return Get32(s + (fat32 ? 67 : 39));
}

// Zero asks for a newly generated serial, so it cannot be used to store a zero.
std::uint32_t FAT_FILESYSTEM::SetSerialNumber(std::uint32_t serial) {
    if (!bpb_) {
        if (std::uint32_t ret = LoadBootSector(nullptr); ret != kOk) {
            return ret;
        }
    }
    if (serial == 0) {
        serial = NewVolumeSerial();
    }
    bpb_->SetSerialNumber(serial);
    pi_->ulSerial = serial;
    return WriteBootSector(false);
}

std::uint32_t FAT_FILESYSTEM::ReadBpbSector(std::uint32_t sector, std::uint8_t* buffer) {
    // BPB sector numbers are in the volume's own sector size, while ReadSectors counts 512-byte
    // units. With 2048-byte sectors the scale is 4, so sector 10 is read as 4 units from 40. The
    // buffer must hold one full volume sector.
    const std::uint32_t scale = std::max<std::uint32_t>(1, bpb_->GetBytesPerSector() / 512u);
    return ReadSectors(buffer, sector * scale, scale);
}

// Passes root directory entries to fn in disk order until fn returns true, a first byte of 0 marks
// the end, or the directory runs out. Deleted and long-name entries are passed too. bpb_ must be
// loaded.
std::uint32_t FAT_FILESYSTEM::WalkRoot(const std::function<bool(const std::uint8_t*)>& fn) {
    const std::uint32_t bytesPerSector = std::max<std::uint32_t>(512, bpb_->GetBytesPerSector());
    std::vector<std::uint8_t> sector(bytesPerSector);
    const std::uint32_t perSector = bytesPerSector / 32;
    auto walkSector = [&](std::uint32_t s, std::uint32_t limit, bool& done) -> std::uint32_t {
        if (std::uint32_t ret = ReadBpbSector(s, sector.data()); ret != kOk) {
            return ret;
        }
        for (std::uint32_t i = 0; i < std::min(perSector, limit) && !done; ++i) {
            const std::uint8_t* e = sector.data() + i * 32;
            done = e[0] == 0 || fn(e);
        }
        return kOk;
    };
    bool done = false;
    if (bpb_->GetFatType() != kFat32) {
        // The FAT12/16 root has a fixed size, and its last sector may be only partly used. With
        // 500 entries at 16 per sector, 31 sectors take 496 and the last is walked for just 4.
        std::uint32_t left = bpb_->GetRootEntries();
        const std::uint32_t first = bpb_->FirstRootSect();
        for (std::uint32_t s = 0; s < bpb_->GetRootDirSectors() && left > 0 && !done; ++s) {
            if (std::uint32_t ret = walkSector(first + s, left, done); ret != kOk) {
                return ret;
            }
            left -= std::min(left, perSector);
        }
        return kOk;
    }
    FAT_BLOCKS* table = bpb_->GetFatTable();
    // Following the FAT32 chain needs the table, and ReadFat may create it, so the pointer is
    // fetched again afterwards.
    if (!table || !table->IsInMemory()) {
        if (std::uint32_t ret = ReadFat(); ret != kOk) {
            return ret;
        }
        table = bpb_->GetFatTable();
    }
    std::uint32_t cluster = bpb_->GetRootCluster();
    // A chain can hold each cluster at most once; a longer one loops.
    for (std::uint32_t steps = 0; steps < bpb_->GetClusterCount() && !done; ++steps) {
        // Covers the root cluster from the BPB as well as every link. A number outside the data
        // area ends the walk without an error.
        if (cluster < 2 || cluster > bpb_->GetLastCluster()) {
            break;
        }
        const std::uint32_t first = bpb_->ClusterToSector(cluster);
        for (std::uint32_t s = 0; s < bpb_->GetSectorsPerCluster() && !done; ++s) {
            if (std::uint32_t ret = walkSector(first + s, perSector, done); ret != kOk) {
                return ret;
            }
        }
        const std::uint32_t next = table->GetNextCluster(cluster);
        if (!IsLink(next)) {
            break;
        }
        cluster = next;
    }
    return kOk;
}

// Prefers the label entry in the root directory and falls back to the one in the boot sector. The
// result is cut to length - 1 characters and zero-terminated, so a length of 8 gives at most 7;
// padding spaces are not trimmed.
std::uint32_t FAT_FILESYSTEM::GetLabel(void* buffer, std::uint32_t length) {
    if (buffer == nullptr) {
        return kBadArgument;
    }
    std::memset(buffer, 0, length);
    if (length == 0) {
        return kOk;
    }
    if (!bpb_) {
        if (std::uint32_t ret = LoadBootSector(nullptr); ret != kOk) {
            return ret;
        }
    }
    std::uint8_t label[11];
    bool found = false;
    std::uint32_t ret = WalkRoot([&](const std::uint8_t* e) {
        if (IsLabelEntry(e)) {
            std::memcpy(label, e, 11);
            found = true;
        }
        return found;
    });
    // This also runs when the walk failed, so the caller gets the boot sector label together with
    // the walk's error code.
    if (!found) {
        std::memcpy(label, bootSector_ + (bpb_->GetFatType() == kFat32 ? 71 : 43), 11);
    }
    std::memcpy(buffer, label, std::min<std::uint32_t>(11, length - 1));
    return ret;
}

// Counts raw 32-byte slots, so long-name pieces and the label each add one. The BPB must already
// be loaded.
std::uint32_t FAT_FILESYSTEM::CountRootEntries(std::uint32_t* count, bool countDeleted) {
    if (count == nullptr) {
        return kBadArgument;
    }
    *count = 0;
    if (!bpb_) {
        return kBadArgument;
    }
    return WalkRoot([&](const std::uint8_t* e) {
        if (countDeleted || e[0] != 0xE5) {
            ++*count;
        }
        return false;
    });
}

// A missing BPB or an n of 0 counts as not aligned, which also avoids dividing by zero.
bool FAT_FILESYSTEM::IsFirstDataSectorAligned(std::uint32_t n) {
    return bpb_ && n != 0 && bpb_->GetFirstDataSector() % n == 0;
}

std::uint32_t FAT_FILESYSTEM::CountUsedClusters() {
    return bpb_ ? bpb_->CountUsedClusters() : 0;
}

std::uint32_t FAT_FILESYSTEM::SetGeometry(std::uint16_t heads, std::uint16_t sectorsPerTrack) {
    DI* di = pi_ ? pi_->pDi : nullptr;
    if (di == nullptr) {
        return kBadArgument;
    }
    // Unchanged geometry returns before any disk write.
    if (di->usHeads == heads && di->usSectorsPerTrack == sectorsPerTrack) {
        return kOk;
    }
    di->usHeads = heads;
    di->usSectorsPerTrack = sectorsPerTrack;
    if (!bpb_) {
        if (std::uint32_t ret = LoadBootSector(nullptr); ret != kOk) {
            return ret;
        }
    }
    if (std::uint32_t ret = WriteBootSector(false); ret != kOk) {
        return ret;
    }
    return CopyBootSectorToSetupFile();
}

// Patches the hidden-sector count in the sector as it stands on disk, leaving its boot code and
// other fields untouched. Extended partitions are skipped with kOk.
std::uint32_t FAT_FILESYSTEM::FixHiddenSectors() {
    if (pi_ == nullptr || pi_->pDi == nullptr) {
        return kBadArgument;
    }
    if (pi_->ucFsKind == FSK_EXTENDED) {
        return kOk;
    }
    std::uint8_t s[512];
    if (std::uint32_t ret = ReadSectors(s, 0, 1); ret != kOk) {
        return ret;
    }
    // A logical partition counts from its own partition table, one track ahead, for example 63; a
    // primary one uses its start on the disk, for example 2048.
    const std::uint32_t hidden =
        (pi_->ulFlags & PI_LOGICAL) ? pi_->pDi->usSectorsPerTrack : pi_->StartSect;
    Put32(s + 28, hidden);
    if (std::uint32_t ret = WriteBootSectors(this, s, 1); ret != kOk) {
        return ret;
    }
    // The in-memory BPB follows only after the disk write succeeded, so a later WriteBootSector
    // uses the same value.
    if (bpb_) {
        bpb_->SetHiddenSectors(hidden);
    }
    // The boot sector is already correct here, so a failure to refresh the copies is logged and
    // not returned.
    if (std::uint32_t ret = UpdateBootSectorFiles(this); ret != kOk) {
        DbgPrint("FixHiddenSectors: boot-sector copy files not refreshed (%u)\n", ret);
    }
    return kOk;
}

std::uint32_t fatGetPartitionLabel(PARTITION_INFO* pi, char* buffer, std::uint32_t length) {
    if (buffer == nullptr) {
        return kBadArgument;
    }
    FILESYSTEM* fs = nullptr;
    std::uint32_t ret = OpenFileSystem(pi, &fs, FS_OPEN_SHARED, 0, nullptr);
    if (ret != kOk) {
        return ret;
    }
    auto* fat = dynamic_cast<FAT_FILESYSTEM*>(fs);
    if (fat == nullptr) {
        ret = fs->GetLabel(buffer, length);
    } else if ((ret = fat->LoadBootSector(nullptr)) == kOk) {
        ret = fat->GetLabel(buffer, length);
    }
    CloseFileSystem(fs);
    return ret;
}

// Rounds down: 8 gives 3, 6 gives 2, and both 0 and 1 give 0.
std::uint16_t fatLog2(std::uint16_t value) {
    std::uint16_t n = 0;
    while (value > 1) {
        value >>= 1;
        ++n;
    }
    return n;
}

// Mode 1 rounds up, mode 2 to the nearest boundary with ties going up, and other values round
// down. With 16065 sectors per cylinder, sector 20000 lies 3935 past 16065, so mode 2 returns
// 16065 and mode 1 returns 32130. An unknown geometry returns the sector unchanged.
std::uint32_t RoundToCylinder(DI* di, std::uint32_t sector, int mode) {
    const std::uint64_t cylinder = di ? di->SectorsPerCylinder() : 0;
    if (cylinder == 0) {
        return sector;
    }
    const std::uint64_t rest = sector % cylinder;
    if (rest == 0) {
        return sector;
    }
    const std::uint64_t down = sector - rest;
    const std::uint64_t up = down + cylinder;
    std::uint64_t result = down;
    if (mode == 1 || (mode == 2 && rest * 2 >= cylinder)) {
        result = up;
    }
    // Rounding up near the top of the range can pass 32 bits; the lower boundary is returned then.
    return result > 0xFFFFFFFFu ? static_cast<std::uint32_t>(down)
                                : static_cast<std::uint32_t>(result);
}

// Used sectors are everything up to the data area plus the clusters the FAT marks in use.
std::uint32_t FatUsedSectors(PARTITION_INFO* pi, std::uint32_t* used, bool* unalignedData) {
    // Both outputs are optional and are reset first, so they read 0 and false after an error.
    if (used != nullptr) {
        *used = 0;
    }
    if (unalignedData != nullptr) {
        *unalignedData = false;
    }
    FILESYSTEM* fs = nullptr;
    std::uint32_t ret = OpenFileSystem(pi, &fs, FS_OPEN_SHARED, 0, nullptr);
    if (ret != kOk) {
        return ret;
    }
    auto* fat = dynamic_cast<FAT_FILESYSTEM*>(fs);
    if (fat == nullptr) {
        ret = kBadArgument;
    } else if ((ret = fat->InitIfNeeded()) == kOk) {
        const FAT_BPB_INFO* bpb = fat->GetBpb();
        // For example, 1000 used clusters of 8 sectors with data starting at 2048 give 10048. The
        // sum is 64-bit and is capped when stored, so it cannot wrap to a small number.
        const std::uint64_t sectors =
            std::uint64_t{fat->CountUsedClusters()} * bpb->GetSectorsPerCluster() +
            bpb->GetFirstDataSector();
        if (used != nullptr) {
            *used = static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, 0xFFFFFFFFu));
        }
        if (unalignedData != nullptr) {
            *unalignedData = !fat->IsFirstDataSectorAligned(8);
        }
    }
    CloseFileSystem(fs);
    return ret;
}
