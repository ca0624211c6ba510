// NtfsFileSystem.cpp --- opening and closing an NTFS volume, the open-record table, record I/O
// and the cluster cache.
#include "engine/fs/ntfs/NtfsFileSystem.h"

#include "engine/disk/DiskRecords.h"
#include "engine/fs/StateMap.h"
#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/services/Timing.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Opens a volume step by step, shares its records among callers and moves records and clusters
// between disk and memory. InitVolume derives the geometry from the boot sector, then loads $MFT,
// both bitmaps and the volume version; later record access goes through the $MFT data attribute
// found there. OpenFrs and CloseFrs count references on one object per record in the open_ table.
// GetCluster and StoreCluster work on a small write-through cache. UnInit writes back pending
// changes and closes what is still open, $MFT last.
ENGINE_TIMER_SLOT g_openFrsTimer{"NTFS OpenFrs", 8};

// Rounds up to a multiple of 64, so 100 gives 128 and 64 stays. The cap is the largest such
// multiple that fits in 32 bits.
std::uint32_t Round64(std::uint64_t bits) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>((bits + 63) & ~63ull, 0xFFFFFFC0u));
}

} // namespace

NTFS_FILESYSTEM::NTFS_FILESYSTEM(PARTITION_INFO* pi) : FILESYSTEM(pi) {}

// The result of UnInit is lost here, so a caller that must know whether the last writes succeeded
// has to call it first.
NTFS_FILESYSTEM::~NTFS_FILESYSTEM() {
    UnInit();
}

std::uint32_t NTFS_FILESYSTEM::Init() {
    return InitVolume(0, false);
}

// Runs a full Init each time. A volume that is already open is closed and opened again, which ends
// the life of all records opened before.
std::uint32_t NTFS_FILESYSTEM::InitIfNeeded() {
    return Init();
}

std::uint32_t NTFS_FILESYSTEM::GetBytesPerSector() const {
    return ntfsGet16(boot_ + kNtfsBootBytesPerSector);
}

// Copies the first sector to `buffer` before checking its signature, so the buffer is overwritten
// even when NTFS_BAD_BOOT comes back. It must hold 512 bytes.
std::uint32_t NTFS_FILESYSTEM::InitBoot(std::uint8_t* buffer) {
    std::unique_ptr<std::uint8_t[]> sector(new (std::nothrow) std::uint8_t[512]);
    if (!sector) {
        DbgPrint("NTFS_FILESYSTEM::InitBoot: unable to get memory");
        return NTFS_NO_MEMORY;
    }
    if (std::uint32_t r = ReadSectors(sector.get(), 0, 1)) {
        DbgPrint("NTFS_FILESYSTEM::InitBoot: jtLogRead error %d", static_cast<int>(r));
        return r;
    }
    std::memcpy(buffer, sector.get(), 512);
    if (std::memcmp(buffer + 3, "NTFS    ", 8) != 0)
        return NTFS_BAD_BOOT;
    return 0;
}

// Errors up to the cache allocation are undone here, later ones by UnInit. A nonzero
// `clusterOverride` sets the range for allocation in place of the volume's own size. `lock` asks
// for the partition lock, and a result of 29 from it is accepted like success.
std::uint32_t NTFS_FILESYSTEM::InitVolume(std::uint32_t clusterOverride, bool lock) {
    if (flags_ & kVolumeOpen)
        UnInit();
    if (pi_ == nullptr)
        return NTFS_BAD_ARGUMENT;
    if (lock) {
        const std::uint32_t r = LockPartition();
        if (r != 0 && r != 29)
            return r;
    }
    std::uint32_t r = InitBoot(boot_);
    if (r == NTFS_NO_MEMORY)
        r = 9;
    // A boot sector starts with an x86 jump, whose opcode is one of these two.
    if (r == 0 && boot_[0] != 0xE9 && boot_[0] != 0xEB)
        r = NTFS_BAD_BOOT;
    const std::uint32_t spc = boot_[kNtfsBootSectorsPerCluster];
    // A power of two shares no bit with its predecessor: 8 & 7 is 0 and passes, 6 & 5 is 4 and
    // fails. Zero is refused as well, since the count is a divisor below.
    if (r == 0 && (spc == 0 || (spc & (spc - 1)) != 0))
        r = NTFS_BAD_CLUSTER_SIZE;
    if (r == 0) {
        clusterSize_ = spc * GetBytesPerSector();
        if (clusterSize_ == 0 || clusterSize_ % 512 != 0)
            r = NTFS_BAD_CLUSTER_SIZE;
    }
    if (r == 0) {
        pi_->ulSectsPerBlock = clusterSize_ / 512;
        // In the NTFS format this byte is either a count of clusters or, if negative, a power of
        // two in bytes: 0xF6 is -10 and means 1024. Such a record has two 512-byte strides.
        frsSize_ = SizeFromClustersByte(boot_[kNtfsBootClustersPerFrs], clusterSize_);
        if (frsSize_ < 512 || frsSize_ > 4096 || frsSize_ % 512 != 0)
            r = NTFS_BAD_FRS_SIZE;
        frsStrides_ = frsSize_ / 512;
    }
    if (r == 0) {
        const std::uint64_t clusters = ntfsGet64(boot_ + kNtfsBootTotalSectors) / spc;
        clusterCountHigh_ = static_cast<std::uint32_t>(clusters >> 32);
        // Cluster numbers are kept in 32 bits here, so a volume that needs more is refused.
        if (clusterCountHigh_ != 0 || clusters == 0)
            r = NTFS_TOO_MANY_CLUSTERS;
        clusterCount_ = static_cast<std::uint32_t>(clusters);
        allocClusters_ = clusterCount_;
    }
    if (r == 0) {
        cache_.reset(new (std::nothrow)
                         std::uint8_t[std::size_t{kCacheSlots} * clusterSize_ + 128]);
        if (!cache_)
            r = NTFS_NO_MEMORY;
        std::memset(cacheSlots_, 0, sizeof cacheSlots_);
    }
    if (r != 0) {
        if (lock)
            UnlockPartition(0);
        clusterSize_ = frsSize_ = frsStrides_ = clusterCount_ = 0;
        return r;
    }
    // Set before the rest of the setup, because OpenFrs and ReadFrs refuse to work without it.
    // From here on a failure has to go through UnInit.
    flags_ = kVolumeOpen;
    r = [&]() -> std::uint32_t {
        std::uint32_t bits = clusterCount_;
        if (clusterOverride != 0) {
            allocClusters_ = clusterOverride;
            allocCursor = clusterOverride / 8;
            // The map must hold the stored bitmap as well as the override, so the larger of the
            // two decides.
            bits = std::max(clusterOverride, clusterCount_);
        } else {
            allocCursor = clusterCount_ / 8;
        }
        allocWrapped = 0;
        volumeBitmap_.reset(new (std::nothrow) STATE_MAP);
        mftBitmap_.reset(new (std::nothrow) STATE_MAP);
        if (!volumeBitmap_ || !mftBitmap_)
            return NTFS_NO_MEMORY;
        const std::uint32_t volumeBits = Round64(bits);
        if (std::uint32_t e = volumeBitmap_->Create(volumeBits, false))
            return e;
        volumeBitmap_->ulTotalUnits = volumeBits;
        volumeBitmap_->ulLastUsedUnit = volumeBits;
        volumeBitmap_->ulEndOfSystemArea = 0;
        volumeBitmap_->ulSectsPerBit = clusterSize_ / 512;
        std::uint32_t e = 0;
        // $MFT has to come first: ReadFrs finds it through the boot sector, but needs mftData_ to
        // find any other record.
        if ((e = OpenFrs(kNtfsMftFrs, kFrsOpenReadInUse, &mftFrs_)) != 0)
            return e;
        NTFS_ATTR* data =
            mftFrs_->OpenAttr(kAttrNonResident, kNtfsData, 0, nullptr, kNtfsAnyInstance, false, &e);
        if (data == nullptr)
            return e;
        mftData_ = data;
        mftBitmapAttr_ =
            mftFrs_->OpenAttr(kAttrEither, kNtfsBitmap, 0, nullptr, kNtfsAnyInstance, false, &e);
        if (mftBitmapAttr_ == nullptr)
            return e;
        const std::uint64_t records = mftData_->GetDataSize() / frsSize_;
        if (records > 0xFFFFFFFFull)
            return NTFS_MANY_RECORDS;
        // The first 16 records are reserved by NTFS, so a shorter table cannot be complete.
        if (records < 16)
            return NTFS_FEW_RECORDS;
        recordCount_ = static_cast<std::uint32_t>(records);
        const std::uint32_t mftBits = Round64(recordCount_);
        if ((e = mftBitmap_->Create(mftBits, false)) != 0)
            return e;
        mftBitmap_->ulTotalUnits = mftBits;
        mftBitmap_->ulSectsPerBit = frsStrides_;
        // The stored bitmap may be longer or shorter than the map, and the smaller size is loaded.
        // With 8 stored bytes and a map of 128 bits, 64 bits are read.
        const std::uint64_t stored = mftBitmapAttr_->GetDataSize() * 8;
        if ((e = mftBitmapAttr_->LoadBitmap(
                 mftBitmap_.get(),
                 static_cast<std::uint32_t>(std::min<std::uint64_t>(stored, mftBits)))) != 0)
            return e;
        if ((e = OpenFrs(kNtfsBitmapFrs, kFrsOpenReadInUse, &bitmapFrs_)) != 0)
            return e;
        volumeBitmapAttr_ = bitmapFrs_->OpenAttr(kAttrNonResident, kNtfsData, 0, nullptr,
                                                 kNtfsAnyInstance, false, &e);
        if (volumeBitmapAttr_ == nullptr)
            return e;
        // Uses the volume's own cluster count, not the override, because the stored bitmap
        // describes only the clusters that exist.
        if ((e = volumeBitmapAttr_->LoadBitmap(volumeBitmap_.get(), Round64(clusterCount_))) != 0)
            return e;
        NTFS_FRS* volume = nullptr;
        NTFS_ATTR* information = nullptr;
        if ((e = OpenFrsAttribute(kNtfsVolumeFrs, kNtfsVolumeInformation, 0, nullptr, &volume,
                                  &information)) != 0)
            return e;
        std::uint32_t length = 0;
        const std::uint8_t* value = information->GetValue(&length);
        // Cleared first, so a value that is missing or too short leaves version 0.0 and nothing
        // from an earlier volume.
        std::memset(volumeInfo_, 0, sizeof volumeInfo_);
        if (value != nullptr)
            std::memcpy(volumeInfo_, value, std::min<std::uint32_t>(length, sizeof volumeInfo_));
        major_ = volumeInfo_[8];
        minor_ = volumeInfo_[9];
        return CloseFrsAttribute(volume, information);
    }();
    if (r != 0) {
        DbgPrint("NTFS_FILESYSTEM::Init error %lu\n", static_cast<unsigned long>(r));
        UnInit();
    }
    return r;
}

// Writes back, closes and resets everything, and goes on after a failure so that all memory is
// released. It also cleans up after an InitVolume that stopped halfway, which is why each pointer
// is tested.
std::uint32_t NTFS_FILESYSTEM::UnInit() {
    std::uint32_t result = 0;
    // $MFT's own record changed (runs or sizes): $MFTMirr follows it, or the volume's two
    // copies of the first records disagree.
    if ((flags_ & kVolumeOpen) && mftFrs_ != nullptr && mftData_ != nullptr) {
        // The runs are saved before the modified flag is tested, so that a change this makes to
        // the record also reaches the mirror.
        std::uint32_t r = mftData_->SaveRuns();
        if (r == 0 && (mftFrs_->GetFlags() & NTFS_FRS::kModified))
            r = SyncMftMirror(nullptr);
        if (r != 0) {
            DbgPrint("NTFS_FILESYSTEM::UnInit failed writing $MFT");
            result = r;
        }
    }
    // Both bitmaps are written while their attributes are still open; the loop below closes the
    // records that hold them.
    if ((flags_ & kMftBitmapChanged) && mftBitmapAttr_ != nullptr) {
        if (std::uint32_t r = WriteMftBitmap()) {
            DbgPrint("NTFS_FILESYSTEM::UnInit failed writing MFT bitmap");
            result = r;
        }
    }
    if ((flags_ & kVolumeBitmapChanged) && volumeBitmapAttr_ != nullptr) {
        if (std::uint32_t r = WriteVolumeBitmap()) {
            DbgPrint("NTFS_FILESYSTEM::UnInit failed writing volume bitmap");
            if (result == 0)
                result = r;
        }
    }
    // Every record but $MFT first: their write-back goes through $MFT's data attribute.
    for (int pass = 0; pass < 2; ++pass) {
        for (NTFS_FRS*& slot : open_) {
            NTFS_FRS* frs = slot;
            if (frs == nullptr || (pass == 0 && frs == mftFrs_))
                continue;
            if (frs == mftFrs_) {
                // The attribute belongs to the record about to be closed. mftData_ stays set a
                // little longer, since WriteFrs needs it if $MFT's record is written during its
                // own close.
                mftBitmapAttr_ = nullptr;
            }
            if (frs == bitmapFrs_)
                volumeBitmapAttr_ = nullptr;
            // Reference counts are ignored here: a pointer that a caller still holds from OpenFrs
            // is invalid afterwards.
            const std::uint32_t r = frs->Close();
            if (result == 0)
                result = r;
            delete frs;
            slot = nullptr;
        }
    }
    std::fill(std::begin(open_), std::end(open_), nullptr);
    mftFrs_ = bitmapFrs_ = nullptr;
    mftData_ = mftBitmapAttr_ = volumeBitmapAttr_ = nullptr;
    std::memset(excluded_, 0, sizeof excluded_);
    excludedCount_ = 0;
    cache_.reset();
    std::memset(cacheSlots_, 0, sizeof cacheSlots_);
    volumeBitmap_.reset();
    mftBitmap_.reset();
    copyBitmap_.reset();
    pStateMap_.reset();
    // With the flags cleared, record and cluster calls answer NTFS_NOT_OPEN, and another UnInit
    // has nothing to write.
    flags_ = 0;
    recordCount_ = 0;
    if (std::uint32_t r = UnlockPartition(0); r != 0 && result == 0)
        result = r;
    return result;
}

// ---- Open records.

bool NTFS_FILESYSTEM::EnterFrs(NTFS_FRS* frs) {
    // A record that is already entered counts as success and does not take a second slot. False
    // means the table is full.
    for (NTFS_FRS*& slot : open_) {
        if (slot == frs)
            return true;
    }
    for (NTFS_FRS*& slot : open_) {
        if (slot == nullptr) {
            slot = frs;
            return true;
        }
    }
    return false;
}

void NTFS_FILESYSTEM::LeaveFrs(NTFS_FRS* frs) {
    for (NTFS_FRS*& slot : open_) {
        if (slot == frs)
            slot = nullptr;
    }
}

// Hands out the one shared object for a record number, so that two callers see each other's
// changes. If it is already open, `mode` has no effect. Each success must be matched by a
// CloseFrs.
std::uint32_t NTFS_FILESYSTEM::OpenFrs(std::uint32_t number, std::uint32_t mode, NTFS_FRS** out) {
    TIMED_SECTION timed(g_openFrsTimer);
    *out = nullptr;
    if (!(flags_ & kVolumeOpen))
        return NTFS_NOT_OPEN;
    for (NTFS_FRS* frs : open_) {
        if (frs != nullptr && frs->GetNumber() == number &&
            frs->GetSignature() == NTFS_FRS::kSignature) {
            ++frs->refCount;
            *out = frs;
            return 0;
        }
    }
    auto* frs = new (std::nothrow) NTFS_FRS;
    if (frs == nullptr)
        return NTFS_NO_MEMORY;
    if (std::uint32_t r = frs->Open(this, number, mode)) {
        delete frs;
        return r;
    }
    frs->refCount = 1;
    *out = frs;
    return 0;
}

// Clears the caller's pointer in every case, so it cannot be closed twice through the same
// variable.
std::uint32_t NTFS_FILESYSTEM::CloseFrs(NTFS_FRS*& frs) {
    NTFS_FRS* record = frs;
    frs = nullptr;
    if (record == nullptr)
        return NTFS_BAD_ARGUMENT;
    bool found = false;
    for (NTFS_FRS* slot : open_)
        found = found || slot == record;
    // The table is searched by address alone, and the record is read only if found there. A stale
    // pointer that has left the table is thus refused without touching freed memory.
    if (!found || record->GetSignature() != NTFS_FRS::kSignature || record->refCount == 0)
        return NTFS_BAD_ARGUMENT;
    if (--record->refCount != 0)
        return 0;
    // Only the last reference closes the record, so an error from closing reaches that caller and
    // no earlier one.
    const std::uint32_t r = record->Close();
    delete record;
    return r;
}

std::uint32_t NTFS_FILESYSTEM::OpenFrsAttribute(std::uint32_t number, std::uint32_t type,
                                                std::uint32_t nameLength, const char16_t* name,
                                                NTFS_FRS** frs, NTFS_ATTR** attribute) {
    *attribute = nullptr;
    if (std::uint32_t r = OpenFrs(number, kFrsOpenReadInUse, frs))
        return r;
    std::uint32_t r = 0;
    *attribute = (*frs)->OpenAttr(kAttrEither, type, nameLength, name, kNtfsAnyInstance, false, &r);
    // Without the attribute the record is given back at once, leaving the caller nothing to close.
    if (*attribute == nullptr)
        CloseFrs(*frs);
    return r;
}

// The attribute is closed before its record, as the last CloseFrs deletes the record. A failure of
// the first step does not keep the second from running.
std::uint32_t NTFS_FILESYSTEM::CloseFrsAttribute(NTFS_FRS*& frs, NTFS_ATTR*& attribute) {
    std::uint32_t result = 0;
    if (frs != nullptr)
        result = frs->CloseAttr(attribute);
    attribute = nullptr;
    if (frs != nullptr) {
        const std::uint32_t r = CloseFrs(frs);
        if (result == 0)
            result = r;
    }
    return result;
}

// ---- Records.

std::uint32_t NTFS_FILESYSTEM::ReadFrs(std::uint32_t number, std::uint8_t* buffer, bool check) {
    if (!(flags_ & kVolumeOpen))
        return NTFS_NOT_OPEN;
    std::uint32_t r = 0;
    // $MFT cannot be located through its own data before it is open, so its first record is read
    // at the cluster named in the boot sector. Cluster 1000 with 8 sectors each is sector 8000.
    if (number == kNtfsMftFrs) {
        const std::uint64_t sector =
            std::uint64_t{static_cast<std::uint32_t>(ntfsGet64(boot_ + kNtfsBootMftLcn))} *
            (clusterSize_ / 512);
        if (sector + frsStrides_ > 0xFFFFFFFFull)
            return NTFS_RUN_PAST_VOLUME;
        r = ReadSectors(buffer, static_cast<std::uint32_t>(sector), frsStrides_);
    } else {
        if (mftData_ == nullptr)
            return NTFS_NOT_OPEN;
        r = mftData_->Read(std::uint64_t{number} * frsSize_, buffer, frsSize_);
    }
    if (r != 0)
        return r;
    // Without `check`, a buffer that holds no record is returned as read, with success and no
    // fixups, so the caller must look at the signature.
    if (std::memcmp(buffer, "FILE", 4) != 0)
        return check ? NTFS_NOT_FILE_RECORD : 0;
    if (check && !(ntfsGet16(buffer + 22) & kNtfsRecordInUse))
        return NTFS_RECORD_NOT_IN_USE;
    // The disk form carries the update sequence number at the end of each 512-byte stride. This
    // compares those and puts the real bytes back.
    return ntfsCheckedApplyFixups(buffer, frsSize_, 48, false);
}

std::uint32_t NTFS_FILESYSTEM::WriteFrs(std::uint32_t number, std::uint8_t* buffer) {
    if (!(flags_ & kVolumeOpen) || mftData_ == nullptr)
        return NTFS_NOT_OPEN;
    if (std::memcmp(buffer, "FILE", 4) != 0)
        return NTFS_NOT_FILE_RECORD;
    const std::uint32_t offset = ntfsGet16(buffer + 4);
    // The array holds the sequence number and one saved word per stride, 3 entries for 1024 bytes.
    // Checking this first keeps RemoveFixups from working with a wrong array.
    if (offset > 48 || ntfsGet16(buffer + 6) != frsStrides_ + 1)
        return NTFS_BAD_UPDATE_SEQUENCE;
    // Brings the buffer into its disk form for the write. ApplyFixups then restores the memory
    // form even if the write failed, since the caller goes on using the buffer.
    RemoveFixups(buffer, buffer + offset, frsStrides_);
    const std::uint32_t r = mftData_->Write(std::uint64_t{number} * frsSize_, buffer, frsSize_);
    ApplyFixups(buffer, buffer + offset, frsStrides_);
    return r;
}

// Builds an empty record in memory; nothing is written. The link count stays 0 from the memset,
// for the caller to set along with the names.
void NTFS_FILESYSTEM::InitFrsHeader(std::uint8_t* buffer, std::uint16_t flags,
                                    std::uint32_t number) {
    std::memset(buffer, 0, frsSize_);
    const std::uint16_t count = static_cast<std::uint16_t>(frsSize_ / 512 + 1);
    std::memcpy(buffer, "FILE", 4);
    // Version 3.1 passes and 3.0 does not. The newer header stores the record number at offset 44,
    // which moves the update sequence array from 42 to 48.
    const bool newLayout = major_ > 2 && minor_ != 0;
    const std::uint16_t usaOffset = newLayout ? 48 : 42;
    ntfsPut16(buffer + 4, usaOffset);
    ntfsPut16(buffer + 6, count);
    if (newLayout)
        ntfsPut32(buffer + 44, number);
    // Attributes start on an 8-byte boundary behind the array. For 1024 bytes the new layout gives
    // 48 + 6 = 54, rounded to 56, and the old one exactly 48. The end marker takes 8 bytes, so 64
    // or 56 bytes are in use.
    const std::uint32_t first = ntfsUp8(2u * count + usaOffset);
    ntfsPut16(buffer + 16, 1);
    ntfsPut16(buffer + 20, static_cast<std::uint16_t>(first));
    ntfsPut16(buffer + 22, flags);
    ntfsPut32(buffer + first, kNtfsEndMarker);
    ntfsPut32(buffer + 24, first + 8);
    ntfsPut32(buffer + 28, frsSize_);
}

// Clears the bit in memory only. The flag makes UnInit write the bitmap if nothing does so
// earlier.
std::uint32_t NTFS_FILESYSTEM::FreeFrsNumber(std::uint32_t number) {
    if (!(flags_ & kVolumeOpen))
        return NTFS_NOT_OPEN;
    if (!mftBitmap_)
        return NTFS_NO_BITMAP;
    mftBitmap_->ClearBit(number);
    flags_ |= kMftBitmapChanged;
    return 0;
}

// ---- Cluster cache.

std::uint32_t NTFS_FILESYSTEM::GetCluster(std::uint32_t cluster, std::uint8_t** buffer,
                                          std::uint32_t* slot) {
    if (!(flags_ & kVolumeOpen) || !cache_)
        return NTFS_NOT_OPEN;
    // A hit returns a pointer into the cache itself, which is good only until the slot is reused
    // by a later miss. It leaves the ages as they are.
    for (std::uint32_t i = 0; i < kCacheSlots; ++i) {
        if (cacheSlots_[i].valid && cacheSlots_[i].cluster == cluster) {
            *buffer = cache_.get() + std::size_t{i} * clusterSize_;
            *slot = i;
            return 0;
        }
    }
    std::uint32_t chosen = kCacheSlots;
    // Every miss ages the filled slots by one, up to a limit that keeps the counter from wrapping,
    // and notes the first free slot.
    for (std::uint32_t i = 0; i < kCacheSlots; ++i) {
        if (cacheSlots_[i].valid) {
            if (cacheSlots_[i].age < 65530)
                ++cacheSlots_[i].age;
        } else if (chosen == kCacheSlots) {
            chosen = i;
        }
    }
    if (chosen == kCacheSlots) {
        chosen = 0;
        // With no free slot the highest age loses, and the lowest index among equals. As hits do
        // not reset the age, this is mostly the cluster loaded longest ago.
        for (std::uint32_t i = 1; i < kCacheSlots; ++i) {
            if (cacheSlots_[i].age > cacheSlots_[chosen].age)
                chosen = i;
        }
    }
    // Given up before the read, because a failed read may leave the buffer partly overwritten
    // under the old cluster's number.
    cacheSlots_[chosen].valid = 0;
    const std::uint32_t spc = clusterSize_ / 512;
    const std::uint64_t sector = std::uint64_t{cluster} * spc;
    if (cluster >= clusterCount_ || sector + spc > 0xFFFFFFFFull)
        return NTFS_RUN_PAST_VOLUME;
    std::uint8_t* data = cache_.get() + std::size_t{chosen} * clusterSize_;
    if (std::uint32_t r = ReadSectors(data, static_cast<std::uint32_t>(sector), spc))
        return r;
    cacheSlots_[chosen] = {1, 0, cluster};
    *buffer = data;
    *slot = chosen;
    return 0;
}

// Writes a slot back at once. The caller changes the bytes through the pointer from GetCluster and
// passes the slot number it got with it.
std::uint32_t NTFS_FILESYSTEM::StoreCluster(std::uint32_t slot) {
    if (!(flags_ & kVolumeOpen) || !cache_)
        return NTFS_NOT_OPEN;
    if (slot >= kCacheSlots || !cacheSlots_[slot].valid)
        return NTFS_BAD_ARGUMENT;
    const std::uint32_t spc = clusterSize_ / 512;
    const std::uint32_t r = WriteSectors(
        cache_.get() + std::size_t{slot} * clusterSize_,
        static_cast<std::uint32_t>(std::uint64_t{cacheSlots_[slot].cluster} * spc), spc);
    if (r != 0) {
        DbgPrint("NTFS_FILESYSTEM::StoreCluster: jtLogWrite error %d", static_cast<int>(r));
        // The copy holds bytes the disk did not take: later reads go to the disk.
        cacheSlots_[slot].valid = 0;
        return r;
    }
    flags_ |= kClusterWritten;
    // A write ages the slot too, so a stored cluster is replaced a little sooner.
    if (cacheSlots_[slot].age < 65530)
        ++cacheSlots_[slot].age;
    return 0;
}

// Forgets cached copies without writing them, so changes not yet passed to StoreCluster are lost.
void NTFS_FILESYSTEM::DropCluster(std::uint32_t first, std::uint32_t count) {
    for (CACHE_SLOT& slot : cacheSlots_) {
        // Comparing the distance from `first` avoids the sum first + count, which could wrap at
        // the end of the 32-bit range.
        if (slot.valid && slot.cluster >= first && slot.cluster - first < count)
            slot.valid = 0;
    }
}

// Rounds up: with 4096-byte clusters, 4097 bytes need 2 and 0 bytes need none. The open check also
// guards the division, as a failed InitVolume leaves the cluster size at 0.
std::uint32_t NTFS_FILESYSTEM::BytesToClusters(std::uint64_t bytes) const {
    if (!(flags_ & kVolumeOpen))
        return 0;
    return static_cast<std::uint32_t>((bytes + clusterSize_ - 1) / clusterSize_);
}

std::uint64_t NTFS_FILESYSTEM::RoundUpToCluster(std::uint64_t bytes) const {
    if (!(flags_ & kVolumeOpen))
        return 0;
    // Dividing before multiplying drops the remainder, so 4097 becomes 8192 and 4096 stays.
    return (bytes + clusterSize_ - 1) / clusterSize_ * clusterSize_;
}
