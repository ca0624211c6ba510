#pragma once
// A FAT volume made by mkfs.fat in the second partition of a disk image that the engine sees as
// its disk 0, with a partition record and a partition handle on it.

#include "engine/DiskLayer.h"
#include "engine/DiskRecords.h"
#include "engine/fs/FatBpbInfo.h"
#include "engine/fs/FatEntries.h"
#include "tests/engine/disk/DiskTestEnv.h"
#include "tests/engine/fs/FatTestSupport.h"
#include "tests/platform/DiskTestSupport.h"

#include <cstring>
#include <memory>
#include <utility>

namespace fattest {

class FatVolumeOnDisk : public disktest::HostDisks {
protected:
    // A disk with a FAT volume of `fatBits` in its second partition; a handle on it.
    void Build(int fatBits, const std::string& label = "VOLLABEL", int sectorsPerCluster = 0) {
        const std::string path = dir_ + "/disk.img";
        disk_ = std::make_unique<jtfix::DiskImage>(jtfix::DiskImage::OfCylinders(path, 12));
        const std::uint8_t type = fatBits == 32 ? 0x0C : 0x06;
        auto parts = disk_->Partition({{0x06, 1}, {type, 10}});
        where_ = jtfix::ExtentOf(*disk_, parts[1]);
        jtfix::FatOptions options;
        options.fatBits = fatBits;
        options.label = label;
        options.sectorsPerCluster = sectorsPerCluster ? sectorsPerCluster : fatBits == 12 ? 64 : 0;
        jtfix::FileSet files{{"A/B.TXT", std::string(9000, 'x')}, {"C.TXT", std::string(3, 'c')}};
        for (int i = 0; i < 12; ++i) {
            files.push_back({"D/F" + std::to_string(i), std::string(3000u * (i + 1), 'f')});
        }
        jtfix::MakeFat(where_, options, files);
        Use("[machine]\nfamily = 9x\n[disk0]\npath = " + path + "\n[drive C]\nfolder = " + dir_ +
            "\npartition = 0 " + std::to_string(where_.start) + "\n");
        env_ = std::make_unique<disktest::EngineEnv>();
        ASSERT_EQ(jtLibOpen(), 0u);
        DI* di = disktest::DiskAt(0);
        ASSERT_NE(di, nullptr);
        // The partition record the table reader made for the volume.
        for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next) {
            if (pi->StartSect == where_.start && pi->ucType == type) {
                pi_ = pi;
            }
        }
        ASSERT_NE(pi_, nullptr);
        std::strcpy(pi_->szLabel, label.c_str());
        ASSERT_EQ(jtLogOpen(pi_, &handle_), 0u);
        auto boot = fattest::ReadSectors(where_, 0, 1);
        ASSERT_EQ(bpb_.Parse(boot.data()), 0u);
    }
    void TearDown() override {
        if (env_) {
            jtLogClose(handle_);
        }
        env_.reset();
        disktest::HostDisks::TearDown();
    }
    // Free clusters and the first free one, from the FAT on the image.
    std::pair<std::uint32_t, std::uint32_t> FreeOfFat() {
        const std::uint32_t n = bpb_.GetFatEntryCount();
        auto region = fattest::ReadSectors(where_, bpb_.GetReservedSectors(),
                                           fat::FatSizeInSectors(bpb_.GetFatType(), n));
        std::vector<std::uint32_t> values(n);
        fat::DecodeEntries(bpb_.GetFatType(), region.data(), region.size(), values.data(), n);
        std::uint32_t free = 0, first = 0;
        for (std::uint32_t c = 2; c < n; ++c) {
            if (values[c] == 0) {
                ++free;
                first = first ? first : c;
            }
        }
        return {free, first};
    }

    std::unique_ptr<jtfix::DiskImage> disk_;
    jtfix::Extent where_;
    std::unique_ptr<disktest::EngineEnv> env_;
    PARTITION_INFO* pi_ = nullptr;
    std::uint32_t handle_ = 0;
    FAT_BPB_INFO bpb_;
};

} // namespace fattest
