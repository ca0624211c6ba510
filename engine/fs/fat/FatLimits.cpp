/*
 * Works out which size, cluster size, FAT type and root entry count a FAT partition can have
 * together. Init must come first: it copies the limit tables, records the starting values and sets
 * up the base class. The setters then change one property and adjust the others to fit, working
 * from the remembered requests rather than from the last adjusted result. Every range test goes
 * through tables indexed by cluster size, where index i means the sector size shifted left by i.
 * IsChanged compares the outcome with the starting values.
 */
#include "engine/fs/fat/FatLimits.h"

#include "engine/Engine.h"
#include "engine/disk/DiskRecords.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/partitions/EnginePrefs.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/ServiceSeams.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>

using fat::kFat12;
using fat::kFat16;
using fat::kFat32;

namespace {

// With 512-byte sectors, 512 << 7 is 65536.
constexpr std::uint32_t k64KIndex = 7;

bool Force4KClusters() {
    return seam::SwitchIsSet(SwitchId("F4K"));
}

// Rounds up to a multiple of unit, so 520 with unit 16 gives 528; a zero unit leaves n alone
// instead of dividing by zero.
std::uint32_t RoundUp(std::uint32_t n, std::uint32_t unit) {
    return unit == 0 ? n : (n + unit - 1) / unit * unit;
}

} // namespace

FAT_LIMITS::~FAT_LIMITS() = default;

// Finds the table index for a cluster size: 4096 with 512-byte sectors gives 3. Sizes that are not
// the sector size times a power of two within the table give kNoIndex. The shift is done in 64
// bits so that large sectors cannot overflow it.
std::uint32_t FAT_LIMITS::IndexOfBytes(std::uint32_t bytes) const {
    for (std::uint32_t i = 0; i < kFatClusterSizes; ++i) {
        if (std::uint64_t{bytesPerSector_} << i == bytes) {
            return i;
        }
    }
    return kNoIndex;
}

// Size and index must change together, because range checks use the index while callers set bytes.
void FAT_LIMITS::ChooseClusterSize(std::uint32_t bytes) {
    clusterSize_ = bytes;
    clusterIndex_ = IndexOfBytes(bytes);
}

// Fetches the volume sizes allowed for a cluster index. A zero in either bound means the cluster
// size is not offered. FAT12 shares the FAT16 table.
bool FAT_LIMITS::Range(std::uint8_t type, std::uint32_t i, std::uint32_t* min,
                       std::uint32_t* max) const {
    if (i >= kFatClusterSizes) {
        return false;
    }
    const bool fat32 = type == kFat32;
    *min = fat32 ? tables_.fat32Min[i] : tables_.fat16Min[i];
    *max = fat32 ? tables_.fat32Max[i] : tables_.fat16Max[i];
    return *min != 0 && *max != 0;
}

bool FAT_LIMITS::InRange(std::uint8_t type, std::uint32_t i, std::uint32_t size) const {
    std::uint32_t min = 0, max = 0;
    return Range(type, i, &min, &max) && size >= min && size <= max;
}

// At least 512, or the entries in use rounded up to whole sectors: 520 in use with 512-byte
// sectors gives 528. Above 1024 in use, this and MaxRootEntries give the same number.
std::uint32_t FAT_LIMITS::MinRootEntries() const {
    const std::uint32_t perSector = std::max<std::uint32_t>(1, bytesPerSector_ / 32);
    return rootEntriesInUse_ <= 512 ? 512 : RoundUp(rootEntriesInUse_, perSector);
}

std::uint32_t FAT_LIMITS::MaxRootEntries() const {
    const std::uint32_t perSector = std::max<std::uint32_t>(1, bytesPerSector_ / 32);
    return rootEntriesInUse_ <= 1024 ? 1024 : RoundUp(rootEntriesInUse_, perSector);
}

// Takes n only when it lies within the limits and the unit is under 16384 bytes, that is, holds
// fewer than 512 entries of 32 bytes. Otherwise the previous count stays, rounded up to whole
// sectors. The request is recorded either way.
void FAT_LIMITS::AdjustRootEntries(std::uint32_t n) {
    const bool unchanged = clusterSize_ == startClusterSize_ && newSize_ == size_;
    const std::uint32_t unit = unchanged ? clusterSize_ : bytesPerSector_;
    if (unit / 32 < 512 && n >= MinRootEntries() && n <= MaxRootEntries()) {
        rootEntries_ = n;
    }
    rootEntries_ = RoundUp(rootEntries_, std::max<std::uint32_t>(1, bytesPerSector_ / 32));
    requestedRootEntries_ = n;
}

// Returns the smallest size below the current one that the tables offer for fatType_, or the
// current size if there is none. It does not check that the volume's size fits, so callers must
// still do so.
std::uint32_t FAT_LIMITS::SmallestClusterSize() const {
    for (std::uint32_t bytes = 512; bytes <= 16384; bytes *= 2) {
        std::uint32_t min = 0, max = 0;
        if (bytes < clusterSize_ && Range(fatType_, IndexOfBytes(bytes), &min, &max)) {
            return bytes;
        }
    }
    return clusterSize_;
}

std::uint32_t FAT_LIMITS::GetRootEntries() const {
    return fatType_ == kFat32 ? 0 : rootEntries_;
}

std::uint32_t FAT_LIMITS::Init(const FAT_LIMIT_TABLES* tables, std::uint32_t currentSize,
                               std::uint32_t sectorsPerCluster, std::uint32_t bytesPerSector,
                               std::uint32_t rootEntriesInUse, std::uint32_t rootEntriesOfBpb,
                               std::uint32_t, std::uint32_t, PARTITION_INFO* pi, bool cap) {
    if (tables == nullptr || pi == nullptr) {
        return fat::kBadArgument;
    }
    pi_ = pi;
    bytesPerSector_ = bytesPerSector;
    size_ = newSize_ = currentSize;
    rootEntriesInUse_ = rootEntriesInUse;
    startClusterSize_ = sectorsPerCluster * bytesPerSector;
    tables_ = *tables;
    // 64 KiB clusters are struck from the private copy of the tables unless the preferences allow
    // them or the volume already uses them.
    if (!PrefsAllow64KClusters(EnginePrefs) && startClusterSize_ != 65536) {
        tables_.fat16Min[k64KIndex] = tables_.fat16Max[k64KIndex] = 0;
        tables_.fat32Min[k64KIndex] = tables_.fat32Max[k64KIndex] = 0;
    }
    const bool fat16Family = pi->ucFsKind == FSK_FAT;
    std::uint32_t minimum = 0, maximum = 0;
    for (std::uint32_t i = 0; i < kFatClusterSizes; ++i) {
        const std::uint32_t lo = fat16Family ? tables_.fat16Min[i] : tables_.fat32Min[i];
        const std::uint32_t hi = fat16Family ? tables_.fat16Max[i] : tables_.fat32Max[i];
        // Zero marks an unused slot, so it must not become the minimum.
        if (lo != 0 && (minimum == 0 || lo < minimum)) {
            minimum = lo;
        }
        maximum = std::max(maximum, hi);
    }
    if (cap) {
        maximum = std::min(maximum, pi->ulMaxSects);
    }
    ChooseClusterSize(startClusterSize_);
    AdjustRootEntries(MinRootEntries());
    if (pi->ucFsKind == FSK_FAT32) {
        startFatType_ = kFat32;
    } else {
        // Partition types 0x01 and 0x11 are FAT12 and its hidden form.
        startFatType_ = pi->ucType == 0x01 || pi->ucType == 0x11 ? kFat12 : kFat16;
    }
    fatType_ = requestedFatType_ = startFatType_;
    PARTITION_LIMITS::Init(pi, minimum, maximum, currentSize);
    // Both get the boot sector's count, replacing what AdjustRootEntries chose, so that IsChanged
    // does not report a root change straight after Init.
    startRootEntries_ = rootEntries_ = rootEntriesOfBpb;
    requestedSize_ = currentSize;
    smallestClusterSize_ = SmallestClusterSize();
    requestedRootEntries_ = MinRootEntries();
    return fat::kOk;
}

// Clamps the size, then looks for a cluster size that suits it. It starts again from
// smallestClusterSize_ and requestedFatType_, so a choice forced by one size does not carry over
// to the next. If nothing fits, those two starting values stay.
void FAT_LIMITS::SetSize(std::uint32_t size, bool align) {
    if (pi_ == nullptr) {
        DbgPrint("FAT_LIMITS::SetSize - NULL pi pointer.\n");
        return;
    }
    const std::uint32_t s = ClampAndAlign(size, align);
    BaseSetSize(s, align);
    requestedSize_ = s;
    ChooseClusterSize(smallestClusterSize_);
    fatType_ = requestedFatType_;
    if (InRange(fatType_, clusterIndex_, s)) {
        AdjustRootEntries(MinRootEntries());
        return;
    }
    std::uint32_t pick = kNoIndex;
    if (fatType_ != kFat32) {
        // Tries index 2 upwards first and the two smallest sizes last. A match turns FAT12 into
        // FAT16, since these are FAT16 ranges.
        for (std::uint32_t i : {2u, 3u, 4u, 5u, 6u, 7u, 0u, 1u}) {
            if (InRange(kFat16, i, s)) {
                pick = i;
                break;
            }
        }
        if (pick != kNoIndex) {
            fatType_ = kFat16;
        }
    } else if (InRange(kFat32, 3, s)) {
        pick = 3;
    } else {
        for (std::uint32_t i : {4u, 5u, 6u}) {
            if (InRange(kFat32, i, s)) {
                // The switch selects index 3 even though the size has just failed that range;
                // without it the first fitting larger cluster wins.
                pick = Force4KClusters() ? 3 : i;
                break;
            }
        }
    }
    if (pick != kNoIndex) {
        ChooseClusterSize(bytesPerSector_ << pick);
    }
    AdjustRootEntries(MinRootEntries());
}

// Here the cluster size leads and the volume size gives way. If the size is outside the range for
// these clusters, it moves to the nearer bound; if the tables do not offer the cluster size at
// all, the old one is restored. The requested size is not overwritten, so a later call starts from
// it again.
void FAT_LIMITS::SetClusterSize(std::uint32_t bytes, bool align) {
    const std::uint32_t remembered = clusterSize_;
    ChooseClusterSize(bytes);
    smallestClusterSize_ = bytes;
    BaseSetSize(requestedSize_, align);
    fatType_ = requestedFatType_;
    std::uint32_t min = 0, max = 0;
    if (!InRange(fatType_, clusterIndex_, newSize_)) {
        if (Range(fatType_, clusterIndex_, &min, &max)) {
            const std::uint32_t end = newSize_ < min ? min : max;
            BaseSetSize(end, align);
            // Alignment can push the bound itself out of range, so it is then set again unaligned.
            if (newSize_ < min || newSize_ > max) {
                BaseSetSize(end, false);
            }
        } else {
            ChooseClusterSize(remembered);
            smallestClusterSize_ = remembered;
        }
    }
    AdjustRootEntries(MinRootEntries());
}

// Switches the type and fits size and clusters to it. The size is first clamped to the span of all
// ranges of that type, then a cluster size is sought if the current one does not suit. The old
// type returns when the tables offer nothing or no listed size fits.
void FAT_LIMITS::SetFatType(std::uint8_t type, bool align) {
    const std::uint8_t remembered = fatType_;
    fatType_ = requestedFatType_ = type;
    BaseSetSize(requestedSize_, align);
    ChooseClusterSize(smallestClusterSize_);
    std::uint32_t familyMin = 0, familyMax = 0;
    for (std::uint32_t i = 0; i < kFatClusterSizes; ++i) {
        std::uint32_t lo = 0, hi = 0;
        if (Range(type, i, &lo, &hi)) {
            // Range succeeds only with non-zero bounds, so a familyMin of 0 reliably means that
            // none has been found yet.
            familyMin = familyMin == 0 ? lo : std::min(familyMin, lo);
            familyMax = std::max(familyMax, hi);
        }
    }
    if (familyMin == 0) {
        fatType_ = requestedFatType_ = remembered;
        AdjustRootEntries(MinRootEntries());
        return;
    }
    BaseSetSize(std::clamp(newSize_, familyMin, familyMax), align);
    if (!InRange(fatType_, clusterIndex_, newSize_)) {
        std::uint32_t pick = kNoIndex;
        const bool fat32 = type == kFat32;
        // Preference order, not size order: with 512-byte sectors FAT32 tries 4 KiB to 32 KiB,
        // then 2 KiB.
        static constexpr std::uint32_t kOrder32[] = {3, 4, 5, 6, 2};
        static constexpr std::uint32_t kOrder16[] = {2, 3, 4, 5, 6, 7};
        const std::uint32_t* order = fat32 ? kOrder32 : kOrder16;
        const std::size_t count = fat32 ? std::size(kOrder32) : std::size(kOrder16);
        for (std::size_t k = 0; k < count && pick == kNoIndex; ++k) {
            if (InRange(type, order[k], newSize_)) {
                pick = order[k];
            }
        }
        if (pick == kNoIndex) {
            fatType_ = requestedFatType_ = remembered;
        } else {
            ChooseClusterSize(bytesPerSector_ << pick);
        }
    }
    AdjustRootEntries(MinRootEntries());
}

// Compares values, not calls, so setting everything back to its start reports no change.
bool FAT_LIMITS::IsChanged() {
    // A FAT32 volume keeps no fixed root directory, so its entry count is no change.
    const bool rootChanged = fatType_ != kFat32 && rootEntries_ != startRootEntries_;
    return newSize_ != size_ || fatType_ != startFatType_ || rootChanged ||
           clusterSize_ != startClusterSize_;
}
