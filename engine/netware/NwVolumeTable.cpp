// NwVolumeTable.cpp --- the volume table's copies and the definition block.

#include "engine/disk/DiskRecords.h"
#include "engine/netware/NetwareServices.h"
#include "engine/netware/NwHotfix.h"
#include "engine/netware/NwPartition.h"

#include <algorithm>
#include <cstring>

// Reads and writes the four copies of a volume table, and finds where they start from either the
// hotfix header or the partition definition block. The copies lie 32 sectors apart, beginning 32
// after the start: for a start of 32 they are at 64, 96, 128 and 160. Reading merges them entry by
// entry, the larger 32-bit value at entry offset 16 winning and a tie keeping the earlier copy.
// Copies without the signature are passed over, but a read error clears the result and ends the
// call.
std::uint32_t nwReadVolumeTable(NwSectorIo& io, std::uint32_t ldaStart, std::uint8_t* table) {
    std::memset(table, 0, kNwSectorSize);
    std::uint8_t copy[kNwSectorSize];
    bool have = false;
    for (std::uint32_t i = 0; i < 4; ++i) {
        if (std::uint32_t r = io.Read(ldaStart + 32 * (i + 1), copy, 1); r != 0) {
            std::memset(table, 0, kNwSectorSize);
            return r;
        }
        if (std::memcmp(copy, kNwVolumeSignature, 16) != 0)
            continue;
        if (!have) {
            std::memcpy(table, copy, kNwSectorSize);
            have = true;
            continue;
        }
        // Only the eight entries a sector holds are ever looked at.
        const std::uint32_t n = std::min(nwGet32(copy + 16), kNwVolumeTableEntries);
        for (std::uint32_t k = 0; k < n; ++k) {
            std::uint8_t* mine = table + 32 + kNwVolumeEntrySize * k;
            const std::uint8_t* theirs = copy + 32 + kNwVolumeEntrySize * k;
            if (nwGet32(mine + 16) < nwGet32(theirs + 16))
                std::memcpy(mine, theirs, kNwVolumeEntrySize);
        }
    }
    return have ? 0 : kNwNoVolumeTable;
}

std::uint32_t nwReadPartitionDefinition(NwSectorIo& io, std::uint8_t* out, bool* found) {
    *found = false;
    std::uint32_t r = io.Read(0, out, 1);
    // The name is 12 characters long, so the comparison ends at its terminator: the byte after the
    // name must be zero too.
    if (r == 0)
        *found = std::strncmp(reinterpret_cast<const char*>(out) + 1, "Nw_PaRtItIoN", 15) == 0;
    return r;
}

// A sector without the signature is no error: the result is 0 and the record stays all zero, which
// is how callers tell.
std::uint32_t nwGetPartitionDefinitionIo(NwSectorIo& io, std::uint8_t* record) {
    std::memset(record, 0, kNwPartitionDefinitionSize);
    std::uint8_t sector[kNwSectorSize];
    bool found = false;
    std::uint32_t r = nwReadPartitionDefinition(io, sector, &found);
    if (r == 0 && found)
        std::memcpy(record, sector, kNwPartitionDefinitionSize);
    return r;
}

std::uint32_t nwGetPartitionDefinition(PARTITION_INFO* pi, std::uint8_t* record) {
    std::memset(record, 0, kNwPartitionDefinitionSize);
    NwPartitionIo io(pi);
    if (io.OpenResult() != 0)
        return io.OpenResult();
    return nwGetPartitionDefinitionIo(io, record);
}

std::uint32_t nwReadPartitionVolumeTable(NwSectorIo& io, std::uint64_t numSects,
                                         std::uint8_t* table) {
    std::memset(table, 0, kNwSectorSize);
    std::uint8_t sector[kNwSectorSize];
    bool found = false;
    if (std::uint32_t r = nwReadHotfixHeader(io, sector, &found, 0); r != 0)
        return r;
    std::uint32_t lda = 0;
    // A usable hotfix header supplies the start. Failing that, the definition block must be
    // present, and the start is then fixed at 32.
    if (found && nwHotfixHeaderUsable(sector, numSects)) {
        lda = nwGet32(sector + kHfAreaSize);
    } else {
        if (std::uint32_t r = nwReadPartitionDefinition(io, sector, &found); r != 0)
            return r;
        if (!found)
            return kNwBadRedirectionArea;
        lda = 32;
    }
    return nwReadVolumeTable(io, lda, table);
}

std::uint32_t nwWriteVolumeTableIo(NwSectorIo& io, std::uint32_t ldaStart,
                                   const std::uint8_t* table) {
    // Stops at the first error: if the third write fails, two copies are new and two still hold
    // the old table.
    for (std::uint32_t i = 0; i < 4; ++i)
        if (std::uint32_t r = io.Write(ldaStart + 32 * (i + 1), table, 1); r != 0)
            return r;
    return 0;
}

std::uint32_t nwWriteVolumeTable(PARTITION_INFO* pi, std::uint32_t ldaStart,
                                 const std::uint8_t* table) {
    NwPartitionIo io(pi);
    if (io.OpenResult() != 0)
        return io.OpenResult();
    return nwWriteVolumeTableIo(io, ldaStart, table);
}
