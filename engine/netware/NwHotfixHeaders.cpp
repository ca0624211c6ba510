// NwHotfixHeaders.cpp --- HOTFIX00 and MIRROR00 copies, sizing rules and area creation.

#include "engine/disk/DiskRecords.h"
#include "engine/netware/NetwareServices.h"
#include "engine/netware/NwHotfix.h"
#include "engine/netware/RedirectionArea.h"

#include <cstring>

namespace {

// Offsets from base. The index of a copy is also its bit number in the fail bits set by
// writeCreationCopies.
constexpr std::uint32_t kHotfixCopies[4] = {32, 64, 96, 128};
constexpr std::uint32_t kMirrorCopies[4] = {33, 65, 97, 129};

// On a read error found may already be true from an earlier copy, so callers must test the result
// as well. out is left untouched if no copy qualifies.
std::uint32_t readNewest(NwSectorIo& io, const char* signature, const std::uint32_t* copies,
                         std::uint32_t base, std::uint8_t* out, bool* found) {
    std::uint8_t sector[kNwSectorSize];
    std::uint32_t best = 0;
    *found = false;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t r = io.Read(base + copies[i], sector, 1);
        if (r != 0)
            return r;
        std::uint16_t counter = nwGet16(sector + kHfCounter);
        // best starts at 0, which rules out a counter of 0, and a tie goes to the earlier copy:
        // counters 7, 8, 8, 0 give the second.
        if (std::memcmp(sector, signature, 8) == 0 && counter > best) {
            best = counter;
            std::memcpy(out, sector, kNwSectorSize);
            *found = true;
        }
    }
    return 0;
}

// The counter wraps past 0xFFFF to 1: a copy with counter 0 is never taken.
void bumpCounter(std::uint8_t* header, std::uint32_t offset) {
    std::uint16_t c = static_cast<std::uint16_t>(nwGet16(header + offset) + 1);
    nwPut16(header + offset, c == 0 ? 1 : c);
}

// Copies after a failed write keep the previous header and its lower counter, so readNewest
// prefers the ones already written.
std::uint32_t writeCopies(NwSectorIo& io, const std::uint8_t* header, const std::uint32_t* copies,
                          std::uint32_t base) {
    for (int i = 0; i < 4; ++i) {
        std::uint32_t r = io.Write(base + copies[i], header, 1);
        if (r != 0)
            return r;
    }
    return 0;
}

// Creation: every copy is tried; a failed copy i sets bit i in the copies written after it.
std::uint32_t writeCreationCopies(NwSectorIo& io, std::uint8_t* header, const std::uint32_t* copies,
                                  std::uint32_t base, bool byteBits) {
    // If copies 0 and 2 fail, copy 1 carries the bits 1 and copy 3 the bits 5. One good copy is
    // enough for success.
    std::uint32_t failed = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        if (io.Write(base + copies[i], header, 1) == 0)
            continue;
        ++failed;
        if (byteBits)
            header[kHfFailBits] = static_cast<std::uint8_t>(header[kHfFailBits] | (1u << i));
        else
            nwPut16(header + kHfFailBits,
                    static_cast<std::uint16_t>(nwGet16(header + kHfFailBits) | (1u << i)));
    }
    return failed == 4 ? kNwSystemAreaBad : 0;
}

// For 8 sectors per block the four bytes are 8, 0xF8, 3 and 7, the pattern nwHotfixHeaderUsable
// checks. spb must be a power of two up to 128 to fit.
void putGeometry(std::uint8_t* header, std::uint32_t spb) {
    std::uint8_t shift = 0;
    for (std::uint32_t s = spb; s > 1; s /= 2)
        ++shift;
    header[16] = static_cast<std::uint8_t>(spb);
    header[17] = static_cast<std::uint8_t>(0x100 - spb);
    header[18] = shift;
    header[19] = static_cast<std::uint8_t>(spb - 1);
}

} // namespace

// Entries take 16 bytes from byte 28 on, so entry 2 starts at byte 60. k is not checked: thirty
// entries end at byte 507, and a larger k would read past the sector.
NwTableLocation nwTableLocation(const std::uint8_t* header, std::uint32_t k) {
    NwTableLocation loc{};
    for (int f = 0; f < 4; ++f)
        loc.sector[f] = nwGet32(header + kHfTables + 16 * k + 4 * f);
    return loc;
}

std::uint32_t nwTableLocationCount(const std::uint8_t* header) {
    std::uint32_t n = 0;
    while (n < NW_MAX_REDIRECT_TABLES && nwGet32(header + kHfTables + 16 * n) != 0)
        ++n;
    return n;
}

std::uint32_t nwReadHotfixHeader(NwSectorIo& io, std::uint8_t* out, bool* found,
                                 std::uint32_t base) {
    return readNewest(io, "HOTFIX00", kHotfixCopies, base, out, found);
}

std::uint32_t nwReadMirrorHeader(NwSectorIo& io, std::uint8_t* out, bool* found) {
    return readNewest(io, "MIRROR00", kMirrorCopies, 0, out, found);
}

std::uint32_t nwWriteHotfixHeader(NwSectorIo& io, std::uint8_t* header, std::uint32_t base) {
    bumpCounter(header, kHfCounter);
    return writeCopies(io, header, kHotfixCopies, base);
}

std::uint32_t nwWriteMirrorHeader(NwSectorIo& io, std::uint8_t* header) {
    bumpCounter(header, kHfCounter);
    // A second count, set to 1 at creation. It may wrap to 0, since readNewest does not look at
    // it.
    nwPut16(header + 22, static_cast<std::uint16_t>(nwGet16(header + 22) + 1));
    return writeCopies(io, header, kMirrorCopies, 0);
}

bool nwHotfixHeaderUsable(const std::uint8_t* header, std::uint64_t partitionSectors) {
    std::uint32_t spb = header[kHfSpb];
    // Zero needs its own test: it would pass the power-of-two test and then divide the area below.
    if (spb == 0 || (spb & (spb - 1)) != 0)
        return false;
    std::uint8_t shift = 0;
    for (std::uint32_t s = spb; s > 1; s /= 2)
        ++shift;
    if (header[17] != static_cast<std::uint8_t>(0x100 - spb) || header[18] != shift ||
        header[19] != spb - 1)
        return false;
    std::uint32_t area = nwGet32(header + kHfAreaSize);
    if (area == 0 || area % spb != 0 || area >= partitionSectors)
        return false;
    return nwHotfixTableBlocks(area, spb) <= NW_MAX_REDIRECT_TABLES;
}

std::uint32_t nwGetHotfixHeader(PARTITION_INFO* pi, std::uint8_t* record, std::uint32_t base) {
    // Cleared first, so a failure leaves zeros rather than old data. A result of 0 does not mean a
    // header was found: a missing or unusable one also gives 0 with an empty record.
    std::memset(record, 0, kNwHotfixHeaderSize);
    NwPartitionIo io(pi);
    if (io.OpenResult() != 0)
        return io.OpenResult();
    std::uint8_t sector[kNwSectorSize];
    bool found = false;
    std::uint32_t r = nwReadHotfixHeader(io, sector, &found, base);
    // A plain subtraction would wrap to a huge size for a base past the end; room 0 makes the
    // header unusable instead.
    const std::uint64_t room = pi->NumSects > base ? pi->NumSects - base : 0;
    if (r == 0 && found && nwHotfixHeaderUsable(sector, room))
        std::memcpy(record, sector, kNwHotfixHeaderSize);
    return r;
}

std::uint32_t nwGetMirrorHeaderIo(NwSectorIo& io, std::uint8_t* record) {
    std::memset(record, 0, kNwMirrorHeaderSize);
    std::uint8_t sector[kNwSectorSize];
    bool found = false;
    std::uint32_t r = nwReadMirrorHeader(io, sector, &found);
    if (r == 0 && found)
        std::memcpy(record, sector, kNwMirrorHeaderSize);
    return r;
}

std::uint32_t nwGetMirrorHeader(PARTITION_INFO* pi, std::uint8_t* record) {
    // Done here as well, because a failed open returns before nwGetMirrorHeaderIo can clear the
    // record.
    std::memset(record, 0, kNwMirrorHeaderSize);
    NwPartitionIo io(pi);
    if (io.OpenResult() != 0)
        return io.OpenResult();
    return nwGetMirrorHeaderIo(io, record);
}

std::uint32_t nwMinHotfixAreaSize() {
    return 192;
}

// The share of the partition set aside shrinks as it grows: 2 percent, then 0.2, 0.02 and 0.002,
// rounded up. Up to 30 units the answer is 0, which makes creation refuse the area.
std::uint32_t nwDefaultHotfixBlocks(std::uint32_t u) {
    const std::uint64_t w = u;
    if (u <= 30)
        return 0;
    if (u < 1550)
        return 31;
    if (u < 25600)
        return static_cast<std::uint32_t>((2 * w + 99) / 100);
    // The added constants join the steps without a jump: 25599 units give 512 by the line above,
    // and 25600 give 52 + 460, also 512.
    if (u < 262144)
        return static_cast<std::uint32_t>((2 * w + 999) / 1000 + 460);
    if (u < 26214400)
        return static_cast<std::uint32_t>((2 * w + 9999) / 10000 + 932);
    if (u < 1253500000)
        return static_cast<std::uint32_t>((2 * w + 99999) / 100000 + 5650);
    // The most that 30 table blocks can list at 8 sectors per block: 30720 entries of 4 bytes fill
    // 30 blocks of 4096 bytes.
    return 30720;
}

// Four bytes for each block of the area, rounded up to whole blocks: 248 sectors at 8 per block
// are 31 entries, 124 bytes, one table block.
std::uint32_t nwHotfixTableBlocks(std::uint32_t areaSize, std::uint32_t spb) {
    if (spb == 0)
        return 0;
    const std::uint64_t bytes = std::uint64_t{spb} * kNwSectorSize;
    return static_cast<std::uint32_t>((std::uint64_t{areaSize} / spb * 4 + bytes - 1) / bytes);
}

// Reads sectors per block and area size from the header, so both must be set before the call. The
// old list is wiped first.
std::uint32_t nwBuildTableLocations(std::uint8_t* header) {
    std::memset(header + kHfTables, 0, kNwSectorSize - kHfTables);
    const std::uint32_t spb = header[kHfSpb];
    const std::uint32_t area = nwGet32(header + kHfAreaSize);
    const std::uint32_t n = nwHotfixTableBlocks(area, spb);
    if (n > NW_MAX_REDIRECT_TABLES || spb == 0)
        return kNwNoRoomForTables;
    // Past the last header copies, at 128 and 129. Steps of 64 spread the four places of an entry
    // while the area has room. With area 248 and 8 sectors per block the entry becomes 160, 224,
    // 168, 176: the last two come from the gap search.
    std::uint64_t candidate = 160;
    for (std::uint32_t i = 0; i < n; ++i) {
        for (std::uint32_t f = 0; f < 4; ++f) {
            std::uint64_t c = candidate;
            if (c + spb > area) {
                // Look for a gap among the sectors already given out.
                c = 160;
                // An entry is gone through again whenever c moved, because one of its earlier
                // fields may equal the new c.
                for (std::uint32_t k = 0; k <= i; ++k) {
                    bool moved = true;
                    while (moved) {
                        moved = false;
                        for (std::uint32_t g = 0; g < 4; ++g)
                            if (nwGet32(header + kHfTables + 16 * k + 4 * g) == c) {
                                c += spb;
                                moved = true;
                            }
                    }
                }
                if (c + spb > area)
                    return kNwNoRoomForTables;
            }
            nwPut32(header + kHfTables + 16 * i + 4 * f, static_cast<std::uint32_t>(c));
            candidate += 64;
        }
    }
    return 0;
}

// The tables go out before HOTFIX00, so a creation that ends early has not yet written a header
// that points to them.
std::uint32_t nwCreateHotfixAreaIo(NwSectorIo& io, std::uint32_t numSects,
                                   std::uint32_t partitionId, std::uint32_t spb, std::uint32_t size,
                                   std::uint32_t base) {
    // The geometry is stored in single bytes, where 256 would turn into 0.
    if (spb == 0 || (spb & (spb - 1)) != 0 || spb > 128)
        return kNwBadRedirectionArea;
    std::uint8_t header[kNwSectorSize] = {};
    std::memcpy(header, "MIRROR00", 8);
    nwPut32(header + kHfId, partitionId);
    // The lowest counter readNewest accepts.
    nwPut16(header + kHfCounter, 1);
    putGeometry(header, spb);
    nwPut16(header + 22, 1);
    nwPut32(header + 24, 8144);
    nwPut32(header + 28, partitionId + 9);
    nwPut32(header + 32, partitionId);

    // Sectors become units of 8 for the sizing rule and the result is turned back: 204800 sectors
    // are 25600 units, which give 512 blocks or 4096 sectors. Below 248 sectors the default is 0
    // and is refused.
    const std::uint32_t area = size != 0 ? size : 8 * nwDefaultHotfixBlocks(numSects / 8);
    const std::uint32_t rounded = numSects & ~7u;
    // An area that does not lie below the partition's end would leave a negative data area.
    if (area == 0 || area % spb != 0 || area >= rounded || std::uint64_t{base} + area > numSects)
        return kNwBadRedirectionArea;
    if (std::uint32_t r = writeCreationCopies(io, header, kMirrorCopies, base, true); r != 0)
        return r;

    // The buffer is used again, and fields or fail bits of MIRROR00 must not leak into HOTFIX00.
    std::memset(header, 0, sizeof header);
    std::memcpy(header, "HOTFIX00", 8);
    nwPut32(header + kHfId, partitionId);
    nwPut16(header + kHfCounter, 1);
    putGeometry(header, spb);
    nwPut32(header + kHfAreaSize, area);
    nwPut32(header + kHfDataSize, rounded - area);
    // The tables below are allocated, marked and written from this header, so sizes and list have
    // to be complete by now.
    if (std::uint32_t r = nwBuildTableLocations(header); r != 0)
        return r;

    RedirectTable redirect;
    ErrorTable error;
    if (redirect.Allocate(header) != 0 || error.Allocate(header) != 0)
        return kNwNoMemory;
    redirect.markSystemBlocks(header);
    // Table write errors leave it to the header copies to tell.
    (void)redirect.write(io, header, 0, base);
    (void)error.write(io, header, 0, base);
    return writeCreationCopies(io, header, kHotfixCopies, base, false);
}

std::uint32_t nwCreateHotfixArea(PARTITION_INFO* pi, std::uint32_t /*flag*/, std::uint32_t spb,
                                 std::uint32_t size, std::uint32_t base) {
    if (pi == nullptr)
        return 6;
    NwPartitionIo io(pi);
    if (io.OpenResult() != 0)
        return io.OpenResult();
    // A partition without a serial gets a new id. It goes into the headers and is not stored back
    // in pi here.
    std::uint32_t id = pi->ulSerial != 0 ? pi->ulSerial : nwMakePartitionId(0);
    return nwCreateHotfixAreaIo(io, pi->NumSects, id, spb, size, base);
}
