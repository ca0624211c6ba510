/*
 * Reports which sectors of an HPFS volume are in use and changes that record on disk. The
 * constructor loads the super block into super_, whose fields give the sector total, the start of
 * the bitmap list and the bad-sector count. GenerateBitmap, MarkSectors and FindFreeSectors first
 * pass CheckVolume, then let ForEachBitmap turn a band number into the sector of its bitmap, which
 * ReadBitmap fetches. A set bit on disk means a free sector while a set bit in a STATE_MAP means a
 * used one, so the sense is inverted between the two.
 */
#include "engine/fs/hpfs/HpfsFileSystem.h"

#include "engine/disk/DiskRecords.h"
#include "engine/disk/LittleEndian.h"
#include "engine/disk/SectorList.h"
#include "engine/fs/FileSystemCreators.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

constexpr std::uint32_t kSuperSector = 16;
// A band is the 16384 sectors one bitmap describes. At one bit per sector that takes 2048 bytes,
// which is why a bitmap is 4 sectors long.
constexpr std::uint32_t kBandSectors = 0x4000;
constexpr std::uint32_t kBitmapSectors = 4;
constexpr std::uint32_t kBitmapBytes = kBandSectors / 8;
// Entries in one block of the bitmap list: 512 words of 4 bytes, again 2048 bytes or 4 sectors.
constexpr std::uint32_t kListEntries = 512;

} // namespace

// Succeeds even when the super block could not be read; that error comes out later, through
// CheckVolume.
std::uint32_t NewHpfsFileSystem(PARTITION_INFO* pi, FILESYSTEM** out) {
    *out = new (std::nothrow) HPFS_FILESYSTEM(pi);
    return *out != nullptr ? 0 : FS_NO_MEMORY;
}

HPFS_FILESYSTEM::HPFS_FILESYSTEM(PARTITION_INFO* pi) : FILESYSTEM(pi) {
    // Kept: the bad-sector operations would otherwise write a zeroed copy over the real one.
    superRead_ = ReadSectors(super_, kSuperSector, 1);
    // A constructor has no result to return, so the error stays in superRead_ for CheckVolume to
    // hand to the operations.
    if (superRead_ != 0)
        DbgPrint("HPFS_FILESYSTEM: super block not read (%lu)\n",
                 static_cast<unsigned long>(superRead_));
}

HPFS_FILESYSTEM::~HPFS_FILESYSTEM() = default;

std::uint32_t HPFS_FILESYSTEM::Total() const {
    return LeGet32(super_ + 16);
}

std::uint32_t HPFS_FILESYSTEM::BadCount() const {
    return LeGet32(super_ + 20);
}

std::uint32_t HPFS_FILESYSTEM::CheckVolume() const {
    if (superRead_ != 0)
        return superRead_;
    if (pi_ == nullptr)
        return FS_BAD_ARGUMENT;
    // Total bounds the sector checks in the other methods, so it must itself be held against the
    // partition before they rely on it.
    if (Total() > pi_->NumSects) {
        DbgPrint("HPFS_FILESYSTEM: %lu sectors in a partition of %lu\n",
                 static_cast<unsigned long>(Total()), static_cast<unsigned long>(pi_->NumSects));
        return HPFS_BEYOND_VOLUME;
    }
    return 0;
}

// Tests whether a whole 4-sector block lies in the volume: with a total of 1000 the last sector
// accepted is 996. Sector 0 is refused as an unset pointer. The sum is 64 bits wide because
// 0xFFFFFFFE + 4 would wrap to 2 in 32 bits and pass.
bool HPFS_FILESYSTEM::BlockFits(std::uint32_t sector) const {
    return sector != 0 && std::uint64_t{sector} + kBitmapSectors <= Total();
}

std::uint32_t HPFS_FILESYSTEM::WriteSuperBlock() {
    return WriteSectors(super_, kSuperSector, 1);
}

// The buffer must hold kBitmapBytes. The sector comes from a list on disk, so it is checked before
// use; MarkSectors relies on this check for its write to the same sector.
std::uint32_t HPFS_FILESYSTEM::ReadBitmap(std::uint32_t sector, std::uint8_t* bits) {
    if (!BlockFits(sector)) {
        DbgPrint("HPFS_FILESYSTEM: bitmap at %lu lies outside the volume\n",
                 static_cast<unsigned long>(sector));
        return HPFS_BEYOND_VOLUME;
    }
    return ReadSectors(bits, sector, kBitmapSectors);
}

std::uint32_t HPFS_FILESYSTEM::ForEachBitmap(
    std::uint32_t from, const std::function<std::uint32_t(std::uint32_t, std::uint32_t)>& fn) {
    // Rounds up so that a partly filled last band counts: 16385 sectors give 2 bitmaps. The sum is
    // 64 bits wide so that a total near the 32-bit limit does not wrap.
    const auto bitmaps =
        static_cast<std::uint32_t>((std::uint64_t{Total()} + kBandSectors - 1) / kBandSectors);
    std::uint8_t list[kListEntries * 4];
    for (std::uint32_t n = from; n < bitmaps; ++n) {
        // One list block serves 512 bitmaps, so it is read on the first turn and again at each
        // multiple of 512. Starting from bitmap 600, block 1 is loaded, 4 sectors after the list
        // start, and entry 88 is used.
        if (n == from || n % kListEntries == 0) {
            const std::uint64_t block =
                LeGet32(super_ + 24) + std::uint64_t{n / kListEntries} * kBitmapSectors;
            if (block > 0xFFFFFFFFu || !BlockFits(static_cast<std::uint32_t>(block)))
                return HPFS_BEYOND_VOLUME;
            if (std::uint32_t r = ReadSectors(list, static_cast<std::uint32_t>(block), 4))
                return r;
        }
        if (std::uint32_t r = fn(n, LeGet32(list + 4 * (n % kListEntries))))
            return r;
    }
    return 0;
}

std::uint32_t HPFS_FILESYSTEM::GenerateBitmap(STATE_MAP** map, std::uint32_t) {
    if (map == nullptr)
        return FS_BAD_ARGUMENT;
    *map = nullptr;
    if (std::uint32_t r = CheckVolume())
        return r;
    const std::uint32_t total = Total();
    // Held by a smart pointer until the end, so that an error return frees the map and leaves the
    // caller's pointer null.
    std::unique_ptr<STATE_MAP> fresh(new (std::nothrow) STATE_MAP);
    if (!fresh)
        return FS_NO_MEMORY;
    // The loop below only sets the bits of used sectors, so the map has to begin with all bits
    // clear.
    if (std::uint32_t r = fresh->Create(total, false))
        return r;
    std::unique_ptr<std::uint8_t[]> bits(new (std::nothrow) std::uint8_t[kBitmapBytes]);
    if (!bits)
        return FS_NO_MEMORY;
    std::uint32_t r = ForEachBitmap(0, [&](std::uint32_t n, std::uint32_t sector) {
        if (std::uint32_t rr = ReadBitmap(sector, bits.get()))
            return rr;
        const std::uint64_t base = std::uint64_t{n} * kBandSectors;
        // The last band may be short: with a total of 20000, band 1 begins at 16384 and covers
        // 3616 sectors, so 452 bytes are examined.
        const std::uint64_t covered = std::min<std::uint64_t>(kBandSectors, total - base);
        for (std::uint32_t j = 0; j < (covered + 7) / 8; ++j) {
            const std::uint8_t b = bits[j];
            const auto first = static_cast<std::uint32_t>(base + j * 8u);
            if (b == 0xFF)
                continue;
            // Eight used sectors are set at once, but only if all eight lie in the volume. A last
            // byte that reaches past the end goes through the bit loop, which stops at total.
            if (b == 0x00 && base + j * 8u + 8 <= total) {
                fresh->SetRange(first, 8);
                continue;
            }
            for (std::uint32_t i = 0; i < 8 && base + j * 8u + i < total; ++i)
                if (!(b & (1u << i)))
                    fresh->SetBit(first + i);
        }
        return 0u;
    });
    // Recorded bad sectors are taken out of the map again, so it does not ask for them to be read.
    // This must follow the bitmap pass, which would set them again. Word 0 of a block is no entry,
    // hence the count from 1.
    if (r == 0)
        r = WalkChain([&](std::uint32_t, std::uint32_t* words, std::uint32_t entries) {
            for (std::uint32_t i = 1; i <= entries; ++i)
                if (words[i] != 0 && words[i] < total)
                    fresh->ClearBit(words[i]);
            return 0u;
        });
    if (r != 0)
        return r;
    fresh->ulSectsPerBit = 1;
    fresh->ulTotalUnits = total;
    fresh->ulLastUsedUnit = total;
    fresh->ulEndOfSystemArea = total;
    *map = fresh.release();
    return 0;
}

std::uint32_t HPFS_FILESYSTEM::GenerateBitmaps(STATE_MAP** map, STATE_MAP** second,
                                               std::uint32_t flags) {
    // Refused before any work begins: file data needs the second map as well.
    if ((flags & GB_FILE_DATA) && second == nullptr)
        return HPFS_MISSING_LIST;
    return FILESYSTEM::GenerateBitmaps(map, second, flags);
}

std::uint32_t HPFS_FILESYSTEM::GenerateCopyBitmap(STATE_MAP** map, SECT_LIST* badSectors,
                                                  PARTITION_INFO* target) {
    if (std::uint32_t r = GenerateBitmap(map, GB_STRUCTURES | GB_FILE_DATA))
        return r;
    // Taken from the caller at once, so each refusal below frees the map and leaves *map null. The
    // caller gets it back only when no conflict is found.
    std::unique_ptr<STATE_MAP> owned(*map);
    *map = nullptr;
    if (badSectors == nullptr || target == nullptr)
        return HPFS_MISSING_LIST;
    // pi_ cannot be null here, since GenerateBitmap has already passed CheckVolume. The values are
    // widened to 64 bits so that sums of start and size do not wrap.
    const std::uint64_t s = pi_->StartSect, ls = pi_->NumSects;
    const std::uint64_t t = target->StartSect, lt = target->NumSects;
    // The volume's own recorded bad sectors can matter to the target only if both are on the same
    // disk. They are appended to the caller's list, which therefore changes.
    if (target->pDi == pi_->pDi) {
        const std::uint64_t first = s < t ? t : s;
        const std::uint64_t last = s < t ? s + lt - 1 : t + ls - 1;
        if (first < last) {
            const auto cap = [](std::uint64_t v) {
                return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu));
            };
            if (std::uint32_t r = GetBadSectorsInRange(badSectors, cap(first), cap(last)))
                return r;
        }
    }
    for (std::uint32_t i = 0; i < badSectors->GetCount(); ++i) {
        const std::uint64_t x = badSectors->GetAt(i);
        // The list holds disk sectors and the map counts from the partition's start. With a target
        // starting at 1000, bad sector 1500 is tested as bit 500; a set bit means that data would
        // land there.
        if (x >= t && x - t <= 0xFFFFFFFFu && owned->IsSet(static_cast<std::uint32_t>(x - t))) {
            DbgPrint("HPFS_FILESYSTEM: bad sector %lu would receive data\n",
                     static_cast<unsigned long>(x));
            return FS_COPY_HAS_BAD_SECTORS;
        }
    }
    *map = owned.release();
    return 0;
}

std::uint32_t HPFS_FILESYSTEM::MarkSectors(std::uint32_t first, std::uint32_t count, bool used) {
    if (std::uint32_t r = CheckVolume())
        return r;
    const std::uint32_t total = Total();
    if (first >= total)
        return HPFS_BEYOND_VOLUME;
    // Cut at the volume's end; the subtraction cannot wrap because first is below total.
    count = std::min(count, total - first);
    std::uint8_t bits[kBitmapBytes];
    // Only the first band starts at an offset; later ones start at 0. Marking 10 sectors from
    // 16380 changes 4 bits in band 0 and 6 in band 1.
    std::uint32_t offset = first % kBandSectors;
    std::uint32_t left = count;
    return ForEachBitmap(first / kBandSectors, [&](std::uint32_t, std::uint32_t sector) {
        // Once all is marked, the remaining bitmaps are passed over without being read or written.
        if (left == 0)
            return 0u;
        if (std::uint32_t r = ReadBitmap(sector, bits))
            return r;
        while (left > 0 && offset < kBandSectors) {
            // Whole bytes are set in one step when the offset is aligned and at least 8 sectors
            // remain; the edges go bit by bit.
            if (offset % 8 == 0 && left >= 8) {
                bits[offset / 8] = used ? 0x00 : 0xFF;
                offset += 8;
                left -= 8;
                continue;
            }
            const auto bit = static_cast<std::uint8_t>(1u << (offset % 8));
            bits[offset / 8] =
                static_cast<std::uint8_t>(used ? bits[offset / 8] & ~bit : bits[offset / 8] | bit);
            ++offset;
            --left;
        }
        offset = 0;
        // Each bitmap is written before the next is read, so an error in a later band leaves the
        // earlier ones already changed.
        return WriteSectors(bits, sector, kBitmapSectors);
    });
}

std::uint32_t HPFS_FILESYSTEM::FindFreeSectors(std::uint32_t* first, std::uint32_t count) {
    if (first == nullptr)
        return FS_BAD_ARGUMENT;
    if (count == 0)
        return HPFS_NO_FREE_SECTORS;
    if (std::uint32_t r = CheckVolume())
        return r;
    const std::uint32_t total = Total();
    std::uint8_t bits[kBitmapBytes];
    // A nonzero answer is the only way to end ForEachBitmap early, so success is signalled by this
    // value and turned back into 0 below.
    constexpr std::uint32_t kFound = 0xFFFFFFFFu;
    std::uint32_t r = ForEachBitmap(0, [&](std::uint32_t n, std::uint32_t sector) {
        if (std::uint32_t rr = ReadBitmap(sector, bits))
            return rr;
        const std::uint64_t base = std::uint64_t{n} * kBandSectors;
        // Only full bytes are searched: with a total of 20003, the last 3 sectors are not offered.
        const std::uint64_t bytes = std::min<std::uint64_t>(kBandSectors, total - base) / 8;
        // Starts anew for each bitmap, so a run never joins sectors of two bands.
        std::uint32_t run = 0, start = 0;
        for (std::uint32_t j = 0; j < bytes; ++j) {
            const std::uint8_t b = bits[j];
            // A wholly free byte extends the run by 8. For a count of 12, byte 0 as 0xF0 starts a
            // run of 4 at sector 4 and byte 1 as 0xFF brings it to 12, so the answer is 4.
            if (b == 0xFF && count > 1) {
                if (run == 0)
                    start = static_cast<std::uint32_t>(base + j * 8u);
                run += 8;
            } else {
                for (std::uint32_t i = 0; i < 8; ++i) {
                    if (!(b & (1u << i))) {
                        run = 0;
                        continue;
                    }
                    if (run++ == 0)
                        start = static_cast<std::uint32_t>(base + j * 8u + i);
                    if (run >= count)
                        break;
                }
            }
            if (run >= count) {
                *first = start;
                return kFound;
            }
        }
        return 0u;
    });
    if (r == kFound)
        return 0;
    return r != 0 ? r : HPFS_NO_FREE_SECTORS;
}
