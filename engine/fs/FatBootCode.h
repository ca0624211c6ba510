#pragma once
// The boot-code templates and the boot-sector copy files of FAT volumes. Until they are built
// in, both answer FAT_BOOTCODE_NOT_AVAILABLE and change nothing.

#include <cstdint>

class FAT_FILESYSTEM;

inline constexpr std::uint32_t FAT_BOOTCODE_NOT_AVAILABLE = 1;

// Copies the template for the volume's FAT type (3 sectors on FAT32, else 1) into buffer.
std::uint32_t GetBootCode(FAT_FILESYSTEM* fs, std::uint8_t* buffer, std::uint32_t osBootType);
// Writes the current BPB into every boot-sector copy file found on the volume.
std::uint32_t UpdateBootSectorFiles(FAT_FILESYSTEM* fs);
