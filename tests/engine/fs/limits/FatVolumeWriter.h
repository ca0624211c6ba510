/*
 * Turns a calculated geometry into the on-disk start of a volume, in order of position: boot
 * sector, FAT32's extra reserved sectors, then both FATs and the root. The sector size of 512
 * bytes and the count of two FATs are fixed here, so the geometry must have been calculated with
 * the same values. Data clusters past the root keep whatever the image already holds.
 */
#pragma once
// Writes an empty FAT volume of a given geometry into an image by hand (boot sector from a
// boot-code template, FSInfo and backup on FAT32, cleared FATs and root), so that the real
// tools can judge the geometry.

#include "engine/fs/fat/FatBootCode.h"
#include "engine/fs/fat/FatGeometry.h"
#include "engine/fs/fat/FatLayout.h"
#include "tests/fixtures/ImageIo.h"
#include "tests/fixtures/Volume.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace limitstest {

using fat::Put16;
using fat::Put32;

// The volume fills where.sectors; fatBits 12, 16 or 32.
inline void WriteEmptyVolume(const jtfix::Extent& where, const FAT_GEOMETRY& g, int fatBits,
                             std::uint32_t loader = kOsBootDos) {
    const bool fat32 = fatBits == 32;
    const std::uint32_t total = static_cast<std::uint32_t>(where.sectors);
    // FAT32 takes three sectors from the template: boot sector, FSInfo and a third one, copied
    // together to the backup.
    std::vector<std::uint8_t> boot(fat32 ? 1536 : 512);
    std::memcpy(boot.data(), FatBootTemplate(loader, fat32), boot.size());
    std::uint8_t* s = boot.data();
    Put16(s + 11, 512);
    s[13] = static_cast<std::uint8_t>(g.sectorsPerCluster);
    Put16(s + 14, g.reservedSectors);
    s[16] = 2;
    Put16(s + 17, fat32 ? 0 : g.rootEntries);
    // A total below 65536 goes in the 16-bit field on FAT12/16, otherwise in the 32-bit one, with
    // the other zero: 8000 is stored here, 204800 at offset 32.
    Put16(s + 19, !fat32 && total < 0x10000 ? total : 0);
    s[21] = 0xF8;
    Put16(s + 22, fat32 ? 0 : g.sectorsPerFat);
    Put16(s + 24, 63);
    Put16(s + 26, 255);
    Put32(s + 28, 0);
    Put32(s + 32, !fat32 && total < 0x10000 ? 0 : total);
    const std::size_t ext = fat32 ? 64 : 36;
    if (fat32) {
        Put32(s + 36, g.sectorsPerFat);
        Put16(s + 40, 0);
        Put16(s + 42, 0);
        Put32(s + 44, 2);
        Put16(s + 48, 1);
        Put16(s + 50, 6);
    }
    s[ext] = 0x80;
    s[ext + 2] = 0x29;
    Put32(s + ext + 3, 0x4A540002);
    std::memcpy(s + ext + 7, "NO NAME    ", 11);
    std::memcpy(s + ext + 18,
                fatBits == 12   ? "FAT12   "
                : fatBits == 16 ? "FAT16   "
                                : "FAT32   ",
                8);
    jtfix::WriteAt(where.image, where.Offset(), std::string(boot.begin(), boot.end()));
    if (fat32) {
        std::uint8_t* info = boot.data() + 512;
        // The root directory already occupies cluster 2, so one cluster fewer is free and the
        // search for free ones starts at 3.
        Put32(info + 488, g.clusters - 1);
        Put32(info + 492, 3);
        // The backup fills sectors 6 to 8, so a FAT32 geometry needs at least 9 reserved sectors,
        // or clearing the FATs would wipe part of it.
        jtfix::WriteAt(where.image, where.Offset() + 6 * 512,
                       std::string(boot.begin(), boot.end()));
        // Sector 1 was first written before the counts were set, so it is written again.
        jtfix::WriteAt(where.image, where.Offset() + 512,
                       std::string(boot.begin() + 512, boot.begin() + 1024));
    }
    // FATs and root: cleared, then the first entries.
    const std::uint64_t fatBytes = std::uint64_t{g.sectorsPerFat} * 512;
    const std::uint64_t clear = fatBytes * 2 + std::uint64_t{g.rootSectors} * 512 +
                                (fat32 ? std::uint64_t{g.sectorsPerCluster} * 512 : 0);
    jtfix::WriteAt(where.image, where.Offset() + g.reservedSectors * 512ull,
                   std::string(clear, '\0'));
    std::vector<std::uint8_t> head;
    if (fatBits == 12) {
        head = {0xF8, 0xFF, 0xFF};
    } else if (fatBits == 16) {
        head = {0xF8, 0xFF, 0xFF, 0xFF};
    } else {
        // The third entry ends the chain of cluster 2, making the root one cluster long.
        head = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
    }
    for (int copy = 0; copy < 2; ++copy) {
        jtfix::WriteAt(where.image, where.Offset() + (g.reservedSectors * 512ull) + copy * fatBytes,
                       std::string(head.begin(), head.end()));
    }
}

} // namespace limitstest
