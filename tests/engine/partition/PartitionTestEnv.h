#pragma once
// Disk images partitioned by sfdisk, opened through the profile's emulated driver, with the PI
// list built the way the table reader builds it.

#include "engine/DiskRecords.h"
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
        Use("[machine]\nfamily = 9x\n[disk0]\npath = " + path_ + "\n");
        env_ = std::make_unique<disktest::EngineEnv>();
        ASSERT_EQ(jtLibOpen(), 0u);
        di_ = disktest::DiskAt(0);
        ASSERT_NE(di_, nullptr);
        BuildList();
    }
    void TearDown() override {
        env_.reset();
        disktest::HostDisks::TearDown();
    }

    // The records of the table reader: primaries and the extended partition from the MBR, the
    // first link, each logical from its EBR and each further link from the EBR before it.
    void BuildList() {
        const jtfix::PartitionInfo* extended = nullptr;
        std::vector<const jtfix::PartitionInfo*> logicals;
        for (const auto& p : placed_) {
            if (p.number <= 4) {
                Add(p.start, p.sectors, p.type, 0, static_cast<std::uint8_t>(p.number - 1),
                    p.bootable);
                if (jtfix::IsExtendedType(p.type))
                    extended = &p;
            } else {
                logicals.push_back(&p);
            }
        }
        if (extended != nullptr) {
            const std::uint64_t track = jtfix::kSectorsPerTrack;
            for (std::size_t i = 0; i < logicals.size(); ++i) {
                const auto* l = logicals[i];
                const std::uint32_t ebr = static_cast<std::uint32_t>(l->start - track);
                if (i == 0)
                    Add(ebr, l->start + l->sectors - ebr, 0x05, kNoTableSector, kNoSlot, false);
                else
                    Add(ebr, l->start + l->sectors - ebr, 0x05,
                        static_cast<std::uint32_t>(logicals[i - 1]->start - track), 1, false);
                Add(l->start, l->sectors, l->type, ebr, 0, l->bootable);
            }
        }
        // The largest sizes without a move, as the free-space builder leaves them.
        for (PARTITION_INFO* p = di_->pFirstPi; p != nullptr; p = p->next) {
            std::uint64_t end = di_->ulTotalSectors;
            for (PARTITION_INFO* n = p->next; n != nullptr; n = n->next) {
                if (p->ucFsKind == FSK_EXTENDED && (n->ulFlags & PI_LOGICAL))
                    continue;
                end = n->StartSect;
                break;
            }
            if ((p->ulFlags & PI_LOGICAL) && di_->pExtendedPi && p->ucFsKind != FSK_LINK &&
                (p->next == nullptr || !(p->next->ulFlags & PI_LOGICAL)))
                end = di_->ulTotalSectors; // the last logical may take the extended partition along
            p->ulMaxSects = static_cast<std::uint32_t>(end - p->StartSect);
        }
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
    std::vector<jtfix::PartitionInfo> placed_;
    std::unique_ptr<disktest::EngineEnv> env_;
    DI* di_ = nullptr;
};

} // namespace parttest
