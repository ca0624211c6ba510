#pragma once
// A NetWare partition on the platform's disk double, for the cases where a read or a write must
// fail: the sectors are prepared in memory, copied onto the double, and the code under test then
// goes through an engine handle on the partition, where the double's bad sectors act.

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/netware/NwSectorIo.h"
#include "tests/engine/disk/DiskTestEnv.h"
#include "tests/engine/netware/NwTestIo.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace nwtest {

class DoublePartition {
public:
    static constexpr std::uint64_t kStart = 16065;

    // A type-0x65 partition in the second cylinder holding content's sectors, behind the drive
    // C: the disk library wants a drive letter.
    explicit DoublePartition(MemoryIo& content) {
        // Whole cylinders, as a partitioning tool leaves them.
        sectors_ = (content.Sectors() + 16064) / 16065 * 16065;
        d_.disks->AddDisk(kStart + sectors_);
        d_.disks->AddDrive('C', platform::DriveKind::Fixed, 0, 63);
        std::uint8_t mbr[512] = {};
        PutEntry(mbr + 446, 0x06, 63, static_cast<std::uint32_t>(kStart - 63));
        PutEntry(mbr + 462, 0x65, static_cast<std::uint32_t>(kStart), sectors_);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        d_.disks->WriteSectors(0, 0, mbr, 1);
        static const std::uint8_t zeros[512] = {};
        for (std::uint32_t s = 0; s < content.Sectors(); ++s)
            if (std::memcmp(content.At(s), zeros, 512) != 0)
                d_.disks->WriteSectors(0, kStart + s, content.At(s), 1);
        env_.UseRealReader();
        EXPECT_EQ(jtLibOpen(), 0u);
        for (pi_ = disktest::DiskAt(0)->pFirstPi; pi_ != nullptr && pi_->StartSect != kStart;)
            pi_ = pi_->next;
        EXPECT_NE(pi_, nullptr);
        io_ = std::make_unique<NwPartitionIo>(pi_);
        EXPECT_EQ(io_->OpenResult(), 0u);
    }
    ~DoublePartition() { io_.reset(); }
    DoublePartition(const DoublePartition&) = delete;
    DoublePartition& operator=(const DoublePartition&) = delete;

    // Partition-relative sector made bad for reads and writes.
    void SetBad(std::uint32_t sector) { d_.disks->SetBadSector(0, kStart + sector); }
    std::vector<std::uint8_t> Sector(std::uint32_t sector) const {
        std::vector<std::uint8_t> out(512);
        d_.disks->ReadSectors(0, kStart + sector, out.data(), 1);
        return out;
    }
    PARTITION_INFO* Pi() const { return pi_; }
    NwSectorIo& Io() { return *io_; }

private:
    static void PutChs(std::uint8_t* p, std::uint32_t lba) {
        const std::uint32_t c = std::min<std::uint32_t>(lba / 16065, 1023);
        p[0] = static_cast<std::uint8_t>(lba / 63 % 255);
        p[1] = static_cast<std::uint8_t>((lba % 63 + 1) | ((c >> 2) & 0xC0));
        p[2] = static_cast<std::uint8_t>(c);
    }
    static void PutEntry(std::uint8_t* e, std::uint8_t type, std::uint32_t start,
                         std::uint32_t count) {
        PutChs(e + 1, start);
        e[4] = type;
        PutChs(e + 5, start + count - 1);
        nwPut32(e + 8, start);
        nwPut32(e + 12, count);
    }

    disktest::Double d_;
    disktest::EngineEnv env_;
    std::uint32_t sectors_ = 0;
    PARTITION_INFO* pi_ = nullptr;
    std::unique_ptr<NwPartitionIo> io_;
};

} // namespace nwtest
