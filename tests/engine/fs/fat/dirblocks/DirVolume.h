#pragma once
// A FAT volume by mkfs.fat with a tree put in by mtools, in the second partition of a disk image
// the engine sees as its disk 0, opened as a FAT file system; helpers to patch its directory
// entries and FAT on the image, and the tree as mtools lists it.

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/fs/fat/FatDirBlocks.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "tests/engine/disk/DiskTestEnv.h"
#include "tests/engine/fs/fat/FatDiskFixture.h"
#include "tests/platform/DiskTestSupport.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace dirtest {

// Upper-cased, for comparing names that mtools and the volume may case differently.
inline std::string Upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

inline std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// The 11-byte name field of a plain 8.3 name ("A.TXT" -> "A       TXT").
inline std::string Field(const std::string& name) {
    std::string field(11, ' ');
    std::size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::copy(base.begin(), base.end(), field.begin());
    if (dot != std::string::npos) {
        std::string ext = name.substr(dot + 1);
        std::copy(ext.begin(), ext.end(), field.begin() + 8);
    }
    return field;
}

class DirVolume : public disktest::HostDisks {
protected:
    void Build(int fatBits, const jtfix::FileSet& files, int sectorsPerCluster = 0,
               const std::string& label = "DIRVOL", int cylinders = 12) {
        const std::string path = dir_ + "/disk.img";
        disk_ = std::make_unique<jtfix::DiskImage>(jtfix::DiskImage::OfCylinders(path, cylinders));
        const std::uint8_t type = fatBits == 32 ? 0x0C : fatBits == 12 ? 0x01 : 0x06;
        auto parts = disk_->Partition({{0x06, 1}, {type, static_cast<unsigned>(cylinders - 2)}});
        where_ = jtfix::ExtentOf(*disk_, parts[1]);
        jtfix::FatOptions options;
        options.fatBits = fatBits;
        options.label = label;
        options.sectorsPerCluster = sectorsPerCluster;
        jtfix::MakeFat(where_, options, files);
        Use(fattest::DiskProfile(path, dir_, where_.start));
        pi_ = fattest::StartEngine(env_, where_.start, type);
        ASSERT_NE(pi_, nullptr);
        Reopen();
    }
    // A new file system object over the volume as the image holds it now.
    void Reopen() {
        fs_.reset();
        fs_ = std::make_unique<FAT_FILESYSTEM>(pi_);
        ASSERT_EQ(fs_->Init(), 0u);
        bpb_ = fs_->GetBpb();
    }
    void TearDown() override {
        fs_.reset();
        env_.reset();
        disktest::HostDisks::TearDown();
    }

    // New directory blocks over the volume, not yet read.
    std::unique_ptr<FAT_DIR_BLOCKS> Blocks() {
        return std::make_unique<FAT_DIR_BLOCKS>(fs_.get(), bpb_->GetTotalSectors());
    }

    // Where the short entry of `name` (11-byte field) lies, looked up through read blocks.
    FAT_ENTRY_PLACE Find(FAT_DIR_BLOCKS& blocks, const std::string& field) {
        STATE_MAP* map = blocks.GetBlockMap();
        for (std::uint32_t b = map->GetNextSet(0); b != kStateMapNone; b = map->GetNextSet(b + 1)) {
            for (std::uint32_t i = 0; i < 16; ++i) {
                const std::uint8_t* e = blocks.GetEntry(b, i);
                if (e != nullptr && e[11] != 0x0F && std::memcmp(e, field.data(), 11) == 0)
                    return {b, i};
            }
        }
        ADD_FAILURE() << "no entry " << field;
        return {};
    }
    std::uint32_t ClusterOf(FAT_DIR_BLOCKS& blocks, const std::string& field) {
        FAT_ENTRY_PLACE p = Find(blocks, field);
        const std::uint8_t* e = blocks.GetEntry(p.ulBlock, p.ulEntry);
        if (e == nullptr)
            return 0;
        std::uint32_t c = fat::Get16(e + 26);
        if (bpb_->GetFatType() == fat::kFat32)
            c |= std::uint32_t{fat::Get16(e + 20)} << 16;
        return c;
    }

    // Raw access to the volume on the image.
    std::vector<std::uint8_t> Sector(std::uint64_t s) { return fattest::ReadSectors(where_, s, 1); }
    void PutSector(std::uint64_t s, const std::vector<std::uint8_t>& bytes) {
        fattest::WriteSectors(where_, s, bytes);
    }
    // Rewrites bytes of the entry at a place.
    void PatchEntry(FAT_ENTRY_PLACE p, std::size_t offset, const std::vector<std::uint8_t>& bytes) {
        auto s = Sector(p.ulBlock);
        std::copy(bytes.begin(), bytes.end(), s.begin() + p.ulEntry * 32 + offset);
        PutSector(p.ulBlock, s);
    }
    void PatchCluster(FAT_ENTRY_PLACE p, std::uint32_t cluster) {
        std::vector<std::uint8_t> low{static_cast<std::uint8_t>(cluster),
                                      static_cast<std::uint8_t>(cluster >> 8)};
        PatchEntry(p, 26, low);
        if (bpb_->GetFatType() == fat::kFat32)
            PatchEntry(p, 20,
                       {static_cast<std::uint8_t>(cluster >> 16),
                        static_cast<std::uint8_t>(cluster >> 24)});
    }
    // Sets a FAT entry in every FAT copy on the image (12-bit entries packed as on disk).
    void PutFatEntry(std::uint32_t cluster, std::uint32_t value) {
        const std::uint8_t type = bpb_->GetFatType();
        const std::uint64_t byte = type == fat::kFat32   ? std::uint64_t{cluster} * 4
                                   : type == fat::kFat16 ? std::uint64_t{cluster} * 2
                                                         : std::uint64_t{cluster} * 3 / 2;
        for (std::uint32_t k = 0; k < bpb_->GetNumberOfFats(); ++k) {
            const std::uint64_t first =
                bpb_->GetReservedSectors() + std::uint64_t{k} * bpb_->GetSectorsPerFat();
            auto s = fattest::ReadSectors(where_, first + byte / 512, 2);
            std::uint8_t* p = s.data() + byte % 512;
            if (type == fat::kFat32) {
                fat::Put32(p, (fat::Get32(p) & 0xF0000000u) | (value & 0x0FFFFFFFu));
            } else if (type == fat::kFat16) {
                fat::Put16(p, value);
            } else {
                std::uint16_t w = fat::Get16(p);
                w = cluster & 1 ? static_cast<std::uint16_t>((w & 0x000F) | (value & 0xFFF) << 4)
                                : static_cast<std::uint16_t>((w & 0xF000) | (value & 0xFFF));
                fat::Put16(p, w);
            }
            fattest::WriteSectors(where_, first + byte / 512, s);
        }
    }

    // Every path below `folder` as mtools lists it, folders with a trailing '/', upper-cased.
    std::set<std::string> MtoolsTree(const std::string& folder = "/") {
        std::set<std::string> out;
        std::vector<std::string> work{folder};
        while (!work.empty()) {
            std::string f = work.back();
            work.pop_back();
            for (const std::string& name : jtfix::FatList(where_, f)) {
                std::string path = (f == "/" ? "/" : f + "/") + name;
                if (!name.empty() && name.back() == '/') {
                    path.pop_back();
                    work.push_back(path);
                    path += '/';
                }
                out.insert(Upper(path));
            }
        }
        return out;
    }

    std::unique_ptr<jtfix::DiskImage> disk_;
    jtfix::Extent where_;
    std::unique_ptr<disktest::EngineEnv> env_;
    PARTITION_INFO* pi_ = nullptr;
    std::unique_ptr<FAT_FILESYSTEM> fs_;
    FAT_BPB_INFO* bpb_ = nullptr;
};

} // namespace dirtest
