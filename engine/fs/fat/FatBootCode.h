#pragma once
// The boot-code templates of FAT volumes and their insertion: when a volume changes between
// FAT16 and FAT32 its boot code is replaced by the template of the same loader, the FAT16 boot
// sector is kept in "BOOTSECT.F16", and files that hold copies of the boot sector receive the
// new BPB.

#include <cstdint>

class FAT_FILESYSTEM;

// Loader types as the boot sector names them.
inline constexpr std::uint32_t kOsBootDos = 1; // "IO      SYS"
inline constexpr std::uint32_t kOsBootNt = 3;  // "NTLDR      "

// Partition sector that receives the NT loader's FAT32 continuation sector.
inline constexpr std::uint32_t kNtContinuationSector = 12;
// Bytes of code at the start of the continuation sector; the rest of it is zero.
inline constexpr std::uint32_t kNtContinuationCode = 328;

// The file the FAT16 boot sector is kept in, and its attributes.
inline constexpr const char* kBootSectorBackupFile = "BOOTSECT.F16";
inline constexpr std::uint8_t kBootSectorBackupAttributes = 0x27;

// The byte images of the templates: 1 sector for FAT12/16, 3 for FAT32, and the NT loader's
// continuation sector. Null for an unknown loader type.
const std::uint8_t* FatBootTemplate(std::uint32_t osBootType, bool fat32);
const std::uint8_t* FatNtContinuationSector();

// Copies the template for the volume's FAT type (3 sectors on FAT32, else 1) into buffer;
// 4 without a buffer or for an unknown loader type.
std::uint32_t GetBootCode(FAT_FILESYSTEM* fs, std::uint8_t* buffer, std::uint32_t osBootType);
// Replaces the boot code of sectors as read (3 on FAT32, else 1) by the template of the loader
// they name and builds the volume's BPB into them; sectors that name neither loader stay as
// they are. With useBackup a FAT12/16 volume takes the sector kept in "BOOTSECT.F16" when it
// names the same loader.
std::uint32_t InsertBootCode(FAT_FILESYSTEM* fs, std::uint8_t* sectors, bool useBackup);
// Reads, replaces and writes the boot code after a FAT16/FAT32 conversion.
std::uint32_t ReplaceBootCode(FAT_FILESYSTEM* fs);
// Writes count boot sectors from sector 0 on, and the same to the backup boot sectors when the
// first of them is a FAT32 boot sector naming a backup inside its reserved area, so that the
// backup stays a copy.
std::uint32_t WriteBootSectors(FAT_FILESYSTEM* fs, const std::uint8_t* sectors,
                               std::uint32_t count);
// Keeps partition sector 0 in "BOOTSECT.F16" in the root.
std::uint32_t BackupBootSector(FAT_FILESYSTEM* fs);
// Writes the current BPB into every boot-sector copy file found on the volume.
std::uint32_t UpdateBootSectorFiles(FAT_FILESYSTEM* fs);

// The boot-sector copy files of a volume of the FAT type (1, 2 or 3), null-terminated.
const char* const* BootSectorCopyFiles(std::uint8_t fatType);
