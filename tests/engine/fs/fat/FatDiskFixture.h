#pragma once
// A FAT volume made by mkfs.fat in the second partition of a disk image that the engine sees as
// its disk 0, with a partition record and a partition handle on it.

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/fs/fat/FatBpbInfo.h"
#include "engine/fs/fat/FatEntries.h"
#include "tests/engine/disk/DiskTestEnv.h"
#include "tests/engine/fs/fat/FatTestSupport.h"
#include "tests/platform/DiskTestSupport.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace fattest {

// The machine profile with the image at `path` as disk 0 and drive C, its files in `folder`, on
// the partition at sector `driveC` of it.
inline std::string DiskProfile(const std::string& path, const std::string& folder,
                               std::uint64_t driveC) {
    return "[machine]\nfamily = 9x\n[disk0]\npath = " + path + "\n[drive C]\nfolder = " + folder +
           "\npartition = 0 " + std::to_string(driveC) + "\n";
}

// Starts the engine, with the real partition-table reader, on the machine profile in use; `env`
// keeps it until reset. The partition record the reader made on disk 0 for the volume at sector
// `start` of `type`; nullptr when the engine did not start (a failure recorded) or made none.
inline PARTITION_INFO* StartEngine(std::unique_ptr<disktest::EngineEnv>& env, std::uint64_t start,
                                   std::uint8_t type) {
    env = std::make_unique<disktest::EngineEnv>();
    env->UseRealReader();
    const std::uint32_t opened = jtLibOpen();
    if (opened != 0) {
        ADD_FAILURE() << "the engine did not start: " << opened;
        return nullptr;
    }
    DI* di = disktest::DiskAt(0);
    PARTITION_INFO* found = nullptr;
    for (PARTITION_INFO* pi = di != nullptr ? di->pFirstPi : nullptr; pi != nullptr;
         pi = pi->next) {
        if (pi->StartSect == start && pi->ucType == type) {
            found = pi;
        }
    }
    return found;
}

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
        StartEngineOnVolume(path, where_.start, type, label);
    }
    // The engine started on the disk image at `path` with drive C at sector `driveC`, and a
    // handle on the volume (of partition `type`) with its record named `label`, as the label pass
    // at engine start leaves it.
    void StartEngineOnVolume(const std::string& path, std::uint64_t driveC, std::uint8_t type,
                             const std::string& label) {
        Use(DiskProfile(path, dir_, driveC));
        pi_ = StartEngine(env_, where_.start, type);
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
