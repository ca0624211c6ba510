// A crafted boot sector followed by FAT bytes: the BPB parse, its derived values, the FAT table
// loaded from the bytes, walked and changed, and the BPB rebuilt into the sector.

#include "engine/disk/DiskRecords.h"
#include "engine/fs/fat/FatBootSector.h"
#include "engine/fs/fat/FatBpbInfo.h"
#include "engine/fs/fat/FatEntries.h"
#include "engine/fs/fat/FatLayout.h"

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

    // The FAT table loaded from the rest of the input, then walked and changed as the FAT code
    // does: chains followed from every head, bounded by the cluster count.
    FAT_BLOCKS* table = bpb.GetFatTable();
    const std::uint32_t n = bpb.GetFatEntryCount();
    if (table != nullptr && n <= 64 * 1024) {
        const std::uint8_t* fatBytes = data + std::min<std::size_t>(size, 512);
        const std::size_t fatSize = size > 512 ? size - 512 : 0;
        const std::uint32_t sectors = fat::FatSizeInSectors(bpb.GetFatType(), n);
        std::vector<std::uint8_t> fatData(std::size_t{sectors} * 512, 0);
        std::memcpy(fatData.data(), fatBytes, std::min(fatSize, fatData.size()));
        if (table->AddFatSectors(0, fatData.data(), sectors) == 0) {
            table->FinishRead();
            std::uint32_t visited = 0;
            for (std::uint32_t head = table->FindNextChainHead(2);
                 head != FAT_BLOCKS::kNone && visited < n;
                 head = table->FindNextChainHead(head + 1)) {
                std::uint32_t c = head;
                for (std::uint32_t steps = 0; steps < n && fat::IsLink(c) && c < n; ++steps) {
                    c = table->GetNextCluster(c);
                    ++visited;
                }
            }
            for (std::uint32_t c = 2; c < n; c += 997) {
                (void)table->GetPrevCluster(c);
                table->SetNextCluster(c, c + 1 < n ? c + 1 : fat::kEndOfChain, false);
            }
            (void)bpb.CountFreeClusters();
            (void)bpb.CountBadClusters();
            (void)bpb.FindFreeCluster(n / 2);
            std::vector<std::uint8_t> block(4096);
            for (std::uint32_t b = 0; b * 1024 < n; ++b) {
                (void)table->GetBlockData(b, block.data(),
                                          static_cast<std::uint32_t>(block.size()));
            }
        }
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
