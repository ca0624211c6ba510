#pragma once
// Disk images partitioned by sfdisk, opened through the profile's emulated driver and read by
// the engine's table reader.

#include "engine/disk/DiskRecords.h"
#include "tests/engine/disk/DiskTestEnv.h"
#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/Tool.h"
#include "tests/platform/DiskTestSupport.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace parttest {

class ImageDisk : public disktest::HostDisks {
protected:
    // Partitions a disk of the given cylinders with sfdisk and opens it as disk 0.
    void Open(std::uint64_t cylinders, const std::vector<jtfix::PartitionSpec>& specs) {
        path_ = dir_ + "/disk0.img";
        jtfix::DiskImage image = jtfix::DiskImage::OfCylinders(path_, cylinders);
        placed_ = image.Partition(specs);
        OpenPrepared();
    }
    // Opens the image at path_, partitioned (and formatted) already, as disk 0, and the one at
    // path1_, when given, as disk 1.
    void OpenPrepared() {
        const std::string second = path1_.empty() ? "" : "[disk1]\npath = " + path1_ + "\n";
        Use("[machine]\nfamily = 9x\n[disk0]\npath = " + path_ + "\n" + second +
            "[drive C]\nfolder = " + dir_ + "\ntype = fixed\npartition = 0 63\n");
        env_ = std::make_unique<disktest::EngineEnv>();
        env_->UseRealReader();
        ASSERT_EQ(jtLibOpen(), 0u);
        di_ = disktest::DiskAt(0);
        ASSERT_NE(di_, nullptr);
    }
    void TearDown() override {
        env_.reset();
        disktest::HostDisks::TearDown();
    }

    PARTITION_INFO* Add(std::uint64_t start, std::uint64_t length, std::uint8_t type,
                        std::uint32_t table, std::uint8_t slot, bool active) {
        PARTITION_INFO* pi = nullptr;
        EXPECT_EQ(NewPi(di_, 0, nullptr, active, static_cast<std::uint32_t>(start),
                        static_cast<std::uint32_t>(length), type, table, slot, 1, &pi),
                  0u);
        if (table == kNoTableSector)
            pi->ulFlags |= PI_LOGICAL;
        if (IsDosCompatibleType(type))
            pi->ulFlags |= PI_DOS_TYPE;
        return pi;
    }
    // The n-th PI of the disk's list.
    PARTITION_INFO* At(unsigned n) {
        PARTITION_INFO* p = di_->pFirstPi;
        while (p && n--)
            p = p->next;
        return p;
    }

    std::string path_;
    std::string path1_;
    std::vector<jtfix::PartitionInfo> placed_;
    std::unique_ptr<disktest::EngineEnv> env_;
    DI* di_ = nullptr;
};

} // namespace parttest
