#pragma once
// A FAT volume made by mkfs.fat, with a tree put in by mtools, in the second partition of a disk
// image that the engine sees as its disk 0, opened as the engine's FAT file system; and what
// mtools and fsck.fat say of it afterwards.

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "tests/engine/disk/DiskTestEnv.h"
#include "tests/engine/fs/fat/FatDiskFixture.h"
#include "tests/platform/DiskTestSupport.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace dirops {

class DirOpsVolume : public disktest::HostDisks {
protected:
    void Build(int fatBits, const jtfix::FileSet& files, jtfix::FatOptions options = {},
               std::uint64_t cylinders = 12) {
        ASSERT_TRUE(ResLoadCodePages(EngineResourceData, EngineResourceSize, CP_KIND_WIN));
        const std::string path = dir_ + "/disk.img";
        disk_ = std::make_unique<jtfix::DiskImage>(jtfix::DiskImage::OfCylinders(path, cylinders));
        const std::uint8_t type = fatBits == 32 ? 0x0C : 0x06;
        auto parts = disk_->Partition({{0x06, 1}, {type, cylinders - 2}});
        where_ = jtfix::ExtentOf(*disk_, parts[1]);
        options.fatBits = fatBits;
        if (options.sectorsPerCluster == 0 && fatBits == 12) {
            options.sectorsPerCluster = 64;
        }
        jtfix::MakeFat(where_, options, files);
        Use(fattest::DiskProfile(path, dir_, where_.start));
        pi_ = fattest::StartEngine(env_, where_.start, type);
        ASSERT_NE(pi_, nullptr);
        FILESYSTEM* fs = nullptr;
        ASSERT_EQ(OpenFileSystem(pi_, &fs, FS_OPEN_SHARED, 0, nullptr), 0u);
        fs_ = dynamic_cast<FAT_FILESYSTEM*>(fs);
        ASSERT_NE(fs_, nullptr);
        ASSERT_EQ(fs_->InitIfNeeded(), 0u);
    }
    void TearDown() override {
        if (fs_ != nullptr) {
            FILESYSTEM* fs = fs_;
            CloseFileSystem(fs);
            fs_ = nullptr;
        }
        env_.reset();
        cpFreeTables();
        disktest::HostDisks::TearDown();
    }

    // fsck.fat -n on a copy of the volume: "" when clean, else its output.
    std::string Fsck() {
        jtfix::ToolResult r = jtfix::FsckFat(where_);
        return r.Ok() ? std::string() : r.out + r.err;
    }
    std::vector<std::string> Mdir(const std::string& folder = "/") {
        auto names = jtfix::FatList(where_, folder);
        std::sort(names.begin(), names.end());
        return names;
    }
    // The 8.3 names that mdir shows in a folder ("NAME.EXT"), sorted.
    std::vector<std::string> MdirShortNames(const std::string& folder = "/") {
        auto r = jtfix::RequireTool({"mdir", "-i", jtfix::MtoolsImage(where_), "::" + folder},
                                    jtfix::MtoolsOptions());
        std::vector<std::string> names;
        for (const std::string& line : fattest::Lines(r.out)) {
            if (line.size() < 13 || line[0] == ' ' || line.rfind("Volume", 0) == 0 ||
                line.rfind("Directory", 0) == 0 || line[8] != ' ' || line[12] != ' ') {
                continue;
            }
            auto trim = [](std::string s) {
                s.erase(s.find_last_not_of(' ') + 1);
                return s;
            };
            std::string base = trim(line.substr(0, 8));
            std::string ext = trim(line.substr(9, 3));
            if (base == "." || base == "..") {
                continue;
            }
            names.push_back(ext.empty() ? base : base + "." + ext);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::unique_ptr<jtfix::DiskImage> disk_;
    jtfix::Extent where_;
    std::unique_ptr<disktest::EngineEnv> env_;
    PARTITION_INFO* pi_ = nullptr;
    FAT_FILESYSTEM* fs_ = nullptr;
};

// Both names of each entry of a listing, without "." and "..".
struct Listed {
    std::string shortName;
    std::string longName;
    std::uint32_t attributes = 0;
    std::uint32_t size = 0;
};

} // namespace dirops
