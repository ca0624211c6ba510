#pragma once
// A FAT volume by mkfs.fat with files put by mtools, and the engine's file system on it, for the
// tests of open files and names.

#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/fs/fat/FatShortName.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "tests/engine/fs/fat/FatDiskFixture.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace fileiotest {

// Deterministic bytes that differ from one position to the next.
inline std::string Pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

class FatOpenVolume : public fattest::FatVolumeOnDisk {
protected:
    void TearDown() override {
        if (fs_ != nullptr) {
            CloseFileSystem(fs_);
        }
        fattest::FatVolumeOnDisk::TearDown();
    }
    // A volume with the fixture's files and `files` in its root, and the engine on it.
    void Make(int bits, const jtfix::FileSet& files, int sectorsPerCluster = 0) {
        if (fs_ != nullptr) {
            CloseFileSystem(fs_);
        }
        fattest::FatVolumeOnDisk::TearDown();
        Build(bits, "FILEIO", sectorsPerCluster);
        if (!files.empty()) {
            jtfix::PutFatFiles(where_, files);
        }
        Open();
    }
    void Open() {
        // Names are converted through the engine's code pages.
        ASSERT_TRUE(ResLoadCodePages(EngineResourceData, EngineResourceSize, CP_KIND_WIN));
        if (fs_ != nullptr) {
            CloseFileSystem(fs_);
        }
        FILESYSTEM* fs = nullptr;
        ASSERT_EQ(OpenFileSystem(pi_, &fs, FS_OPEN_SHARED, 0, nullptr), 0u);
        fs_ = fs;
        fat_ = dynamic_cast<FAT_FILESYSTEM*>(fs);
        ASSERT_NE(fat_, nullptr);
        ASSERT_EQ(fat_->Init(), 0u);
    }
    // Opens a root entry by its 8.3 name, found by reading the root's first sectors.
    std::unique_ptr<FAT_OPEN_FILE> OpenRoot(const char* name) {
        std::uint8_t field[11];
        fatFormatNameField(name, field, 0);
        FAT_BPB_INFO* b = fat_->GetBpb();
        const bool fat32 = b->GetFatType() == fat::kFat32;
        const std::uint32_t sectors = fat32 ? b->GetSectorsPerCluster() : b->GetRootDirSectors();
        for (std::uint32_t s = 0; s < sectors; ++s) {
            auto sector = fattest::ReadSectors(where_, b->FirstRootSect() + s, 1);
            for (std::uint32_t i = 0; i < 16; ++i) {
                if (std::memcmp(sector.data() + i * 32, field, 11) == 0) {
                    std::unique_ptr<FAT_OPEN_FILE> f;
                    const std::uint32_t cluster = fat32 ? b->GetRootCluster() : 0;
                    EXPECT_EQ(fat_->OpenEntry(0, cluster, s, i, &f), 0u);
                    return f;
                }
            }
        }
        ADD_FAILURE() << name << " not in the root";
        return nullptr;
    }
    std::string ReadAll(FAT_OPEN_FILE* f, std::uint32_t chunk) {
        std::string out;
        EXPECT_EQ(f->Seek(0), 0u);
        std::string buffer(chunk, '\0');
        for (std::uint32_t left = f->GetSize(); left > 0;) {
            const std::uint32_t n = std::min(left, chunk);
            EXPECT_EQ(f->Read(buffer.data(), n), 0u) << "at " << f->GetPosition();
            out.append(buffer, 0, n);
            left -= n;
        }
        return out;
    }
    // Patches one entry of every FAT copy on the image (FAT16 only).
    void PatchFat16(std::uint32_t cluster, std::uint16_t value) {
        for (std::uint32_t k = 0; k < bpb_.GetNumberOfFats(); ++k) {
            const std::uint64_t at = bpb_.GetReservedSectors() + k * bpb_.GetSectorsPerFat();
            auto s = fattest::ReadSectors(where_, at + cluster * 2 / 512, 1);
            fat::Put16(s.data() + cluster * 2 % 512, value);
            fattest::WriteSectors(where_, at + cluster * 2 / 512, s);
        }
    }
    void ExpectClean() {
        auto r = jtfix::FsckFat(where_);
        EXPECT_TRUE(r.Ok()) << r.Describe();
    }

    FILESYSTEM* fs_ = nullptr;
    FAT_FILESYSTEM* fat_ = nullptr;
};

} // namespace fileiotest
