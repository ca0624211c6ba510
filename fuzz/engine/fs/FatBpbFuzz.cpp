// A crafted boot sector followed by FAT bytes: the BPB parse, its derived values, the decoding of
// the FAT in blocks as the table reads it, and the BPB rebuilt into the sector.

#include "engine/DiskRecords.h"
#include "engine/fs/FatBootSector.h"
#include "engine/fs/FatBpbInfo.h"
#include "engine/fs/FatEntries.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> sector(512, 0);
    std::memcpy(sector.data(), data, std::min<std::size_t>(size, 512));
    FAT_BPB_INFO bpb;
    if (bpb.Parse(sector.data()) != 0) {
        return 0;
    }
    (void)bpb.FirstRootSect();
    (void)bpb.ClusterToSector(bpb.GetLastCluster());
    (void)bpb.SectorToCluster(bpb.GetTotalSectors());

    // The FAT as far as the input reaches, never more than a few blocks.
    const std::uint8_t* fatBytes = data + std::min<std::size_t>(size, 512);
    const std::size_t fatSize = size > 512 ? size - 512 : 0;
    const std::uint8_t type = bpb.GetFatType();
    const std::size_t blockBytes = fat::SectorsPerBlock(type) * 512u;
    const std::uint64_t entries = std::min<std::uint64_t>(bpb.GetFatEntryCount(), 8 * 1024);
    std::vector<std::uint32_t> values(fat::kEntriesPerBlock);
    std::vector<std::uint8_t> out(blockBytes);
    for (std::uint64_t first = 0; first < entries; first += fat::kEntriesPerBlock) {
        const std::size_t at = static_cast<std::size_t>(first / fat::kEntriesPerBlock) * blockBytes;
        const std::size_t have = at < fatSize ? std::min(blockBytes, fatSize - at) : 0;
        const auto count = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(fat::kEntriesPerBlock, entries - first));
        fat::DecodeEntries(type, have ? fatBytes + at : out.data(), have, values.data(), count);
        fat::EncodeEntries(type, values.data(), count, out.data(), out.size());
    }

    DI di;
    di.usHeads = 255;
    di.usSectorsPerTrack = 63;
    di.ulChsLimitSectors = 255u * 63u * 1024u;
    PARTITION_INFO pi{};
    pi.pDi = &di;
    pi.ulFlags = PI_VALID | PI_LOGICAL;
    pi.StartSect = 63;
    pi.NumSects = bpb.GetTotalSectors();
    pi.ulSectsPerCyl = 255 * 63;
    pi.ulSerial = 1;
    bpb.SetSerialNumber(bpb.GetSerialNumber() | 1); // no new serial: keep runs deterministic
    (void)fatBuildBpb(sector.data(), &bpb, &pi);
    FAT_BPB_INFO again;
    if (again.Parse(sector.data()) != 0) {
        __builtin_trap(); // a sector the engine built must parse again
    }
    return 0;
}
