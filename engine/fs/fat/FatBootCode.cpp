/*
 * Swaps the boot code of a FAT volume while keeping its BPB current. The main path reads the first
 * sectors, searches them for a loader name, lays a template or the kept backup over them, has the
 * file system build the BPB on top and writes them back. The BPB must follow the image, because
 * the copy overwrites the whole sector, BPB included. BackupBootSector supplies the file that
 * InsertBootCode later reads, so it has to run while the FAT16 boot sector is still in place.
 * Boot-sector copies in files are located once by path and then read and patched by sector
 * address.
 */
#include "engine/fs/fat/FatBootCode.h"

#include "engine/files/FileBase.h"
#include "engine/fs/fat/FatBpbInfo.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/fs/fat/FatOpenFile.h"
#include "engine/fs/fat/bootcode/FatBootTemplates.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cstring>
#include <memory>

using namespace fat;

namespace {

constexpr std::uint32_t kNotFound = 504;
constexpr std::uint32_t kShortFile = 56;
constexpr const char kDosName[] = "IO      SYS";
constexpr const char kNtName[] = "NTLDR      ";

// UpdateBootSectorFiles walks the list up to the null entry, so that entry must stay last when
// names are added. FAT12 volumes use this list too.
constexpr const char* kCopies16[] = {"\\os2\\system\\boot.os2",
                                     "\\os2\\system\\boot.dos",
                                     "\\$win_nt$.~bt\\bootsect.dat",
                                     "bootsect.dos",
                                     "bootsect.w40",
                                     nullptr};
constexpr const char* kCopies32[] = {"\\$win_nt$.~bt\\bootsect.dat", "bootsect.dos", "bootsect.w40",
                                     nullptr};

// The name is 11 bytes in the blank-padded directory form without a dot. It may stand at any
// offset, so the whole sector is searched, but a name that runs on into the next sector does not
// count.
bool Holds(const std::uint8_t* sector, const char* name) {
    const auto* end = sector + kSector;
    return std::search(sector, end, name, name + 11) != end;
}

// The loader a boot sector names: 1, 3, or 0 for neither.
std::uint32_t LoaderOf(const std::uint8_t* sector) {
    // A sector that holds both names counts as DOS, since this test comes first.
    if (Holds(sector, kDosName)) {
        return kOsBootDos;
    }
    return Holds(sector, kNtName) ? kOsBootNt : 0;
}

// A missing file system or BPB counts as not FAT32, so GetBootCode then picks a 1-sector template.
bool IsFat32(FAT_FILESYSTEM* fs) {
    return fs != nullptr && fs->GetBpb() != nullptr && fs->GetBpb()->GetFatType() == kFat32;
}

} // namespace

const std::uint8_t* FatBootTemplate(std::uint32_t osBootType, bool fat32) {
    switch (osBootType) {
    case kOsBootDos:
        return fat32 ? fatboot::kFat32Dos : fatboot::kFat16Dos;
    case kOsBootNt:
        return fat32 ? fatboot::kFat32Nt : fatboot::kFat16Nt;
    default:
        return nullptr;
    }
}

const std::uint8_t* FatNtContinuationSector() {
    return fatboot::kNtContinuation;
}

const char* const* BootSectorCopyFiles(std::uint8_t fatType) {
    return fatType == kFat32 ? kCopies32 : kCopies16;
}

std::uint32_t GetBootCode(FAT_FILESYSTEM* fs, std::uint8_t* buffer, std::uint32_t osBootType) {
    if (buffer == nullptr) {
        DbgPrint("GetBootCode: NULL buffer passed in.\n");
        return kBadArgument;
    }
    const bool fat32 = IsFat32(fs);
    const std::uint8_t* code = FatBootTemplate(osBootType, fat32);
    if (code == nullptr) {
        DbgPrint("InserBootCode: Invalid osBootType %08X\n", osBootType);
        return kBadArgument;
    }
    // On FAT32 the buffer must have room for 3 * 512 = 1536 bytes; the size is not passed in and
    // cannot be checked here.
    std::memcpy(buffer, code, (fat32 ? 3 : 1) * kSector);
    return kOk;
}

namespace {

// The first sector of a file found by path, when the file holds at least one whole sector.
std::uint32_t BootFileSector(FAT_FILESYSTEM* fs, const char* path, std::uint32_t* sector) {
    std::unique_ptr<FAT_OPEN_FILE> file;
    if (std::uint32_t ret = fs->OpenFile(path, &file, 0); ret != kOk) {
        return ret;
    }
    FAT_BPB_INFO* bpb = fs->GetBpb();
    const std::uint32_t cluster = file->GetFirstCluster();
    // Directories and files below one sector get a code of their own, which the callers treat like
    // a file that is not there.
    if (!file->IsFile() || file->GetSize() < kSector) {
        return kShortFile;
    }
    // The cluster comes from the directory entry and is checked before it becomes a disk address.
    // The result counts 512-byte sectors: with 2048-byte volume sectors, first sector 100 becomes
    // 100 * 4 = 400. The minimum factor of 1 keeps smaller volume sectors from giving address 0.
    if (cluster < 2 || cluster > bpb->GetLastCluster()) {
        return kNotFound;
    }
    *sector =
        file->GetFirstSector() * std::max<std::uint32_t>(1, bpb->GetBytesPerSector() / kSector);
    return kOk;
}

} // namespace

std::uint32_t InsertBootCode(FAT_FILESYSTEM* fs, std::uint8_t* sectors, bool useBackup) {
    if (fs == nullptr || sectors == nullptr || fs->GetBpb() == nullptr) {
        return kBadArgument;
    }
    // The loader has to be read out before the copy below overwrites the name.
    const std::uint32_t loader = LoaderOf(sectors);
    if (loader == 0) {
        return kOk;
    }
    if (IsFat32(fs)) {
        std::memcpy(sectors, FatBootTemplate(loader, true), 3 * kSector);
        return fs->BuildBpb(sectors, nullptr);
    }
    // The template is the default; only a backup that can be read and names the same loader takes
    // its place.
    const std::uint8_t* code = FatBootTemplate(loader, false);
    std::uint8_t backup[kSector];
    if (useBackup) {
        std::uint32_t at = 0;
        std::uint32_t ret = BootFileSector(fs, kBootSectorBackupFile, &at);
        if (ret == kOk && (ret = fs->ReadSectors(backup, at, 1)) != kOk) {
            return ret;
        }
        // A backup for the other loader is ignored without an error, as is a missing or short
        // file. Other failures end the call before the caller's sectors are changed.
        if (ret == kOk && LoaderOf(backup) == loader) {
            code = backup;
        } else if (ret != kOk && ret != kNotFound && ret != kShortFile) {
            return ret;
        }
    }
    std::memcpy(sectors, code, kSector);
    return fs->BuildBpb(sectors, nullptr);
}

std::uint32_t WriteBootSectors(FAT_FILESYSTEM* fs, const std::uint8_t* sectors,
                               std::uint32_t count) {
    if (std::uint32_t ret = fs->WriteSectors(sectors, 0, count); ret != kOk) {
        return ret;
    }
    // FAT32 only, with the backup inside the reserved sectors and clear of the sectors just
    // written. The layout is the volume's record when there is one: sectors that no loader
    // named keep the BPB they were read with, which after a conversion is the old layout.
    const FAT_BPB_INFO* bpb = fs->GetBpb();
    // Without a record the sectors speak for themselves: a 16-bit FAT size of 0 at offset 22 marks
    // FAT32, the same test Parse uses.
    const bool fat32 = bpb != nullptr ? IsFat32(fs) : Get16(sectors + 22) == 0;
    const std::uint32_t backup = bpb != nullptr ? bpb->GetBackupBootSector() : Get16(sectors + 50);
    const std::uint32_t reserved = bpb != nullptr ? bpb->GetReservedSectors() : Get16(sectors + 14);
    // With 3 sectors, a backup at 6 and 32 reserved sectors, 6 >= 3 and 6 + 3 <= 32 hold, so
    // sectors 6 to 8 are written. A backup at 2 would overlap the primary copy and is left out.
    if (fat32 && backup >= count && backup != 0xFFFF && backup + count <= reserved) {
        return fs->WriteSectors(sectors, backup, count);
    }
    return kOk;
}

std::uint32_t ReplaceBootCode(FAT_FILESYSTEM* fs) {
    if (fs == nullptr || fs->GetBpb() == nullptr) {
        return kBadArgument;
    }
    const std::uint32_t count = IsFat32(fs) ? 3 : 1;
    std::uint8_t sectors[3 * kSector];
    if (std::uint32_t ret = fs->ReadSectors(sectors, 0, count); ret != kOk) {
        return ret;
    }
    // Nothing has been written so far, so a failure up to here leaves the disk as it was.
    if (std::uint32_t ret = InsertBootCode(fs, sectors, true); ret != kOk) {
        return ret;
    }
    if (std::uint32_t ret = WriteBootSectors(fs, sectors, count); ret != kOk) {
        return ret;
    }
    // The FAT32 NT loader also needs its continuation sector, which lies outside the three sectors
    // just written.
    if (count == 3 && Holds(sectors, kNtName)) {
        return fs->WriteSectors(FatNtContinuationSector(), kNtContinuationSector, 1);
    }
    return kOk;
}

std::uint32_t BackupBootSector(FAT_FILESYSTEM* fs) {
    if (fs == nullptr) {
        return kBadArgument;
    }
    std::uint8_t sector[kSector];
    // Reading comes first, so a failed read leaves no new file behind.
    if (std::uint32_t ret = fs->ReadSectors(sector, 0, 1); ret != kOk) {
        return ret;
    }
    std::uint32_t ret = fs->FileCreate(kBootSectorBackupFile, kBootSectorBackupAttributes);
    std::unique_ptr<FAT_OPEN_FILE> file;
    // An existing file is reused, but a directory of that name opens as well and has to be turned
    // down afterwards.
    if ((ret == kOk || ret == FAT_FILESYSTEM::kPathExists) &&
        (ret = fs->OpenFile(kBootSectorBackupFile, &file, 0)) == kOk && !file->IsFile()) {
        ret = FAT_FILESYSTEM::kPathExists;
    }
    if (ret != kOk) {
        DbgPrint("Unable to create or open backup boot sector file\r\n");
        return ret;
    }
    // The write goes to the start of the file, so a reused file has its old copy replaced.
    if ((ret = fs->SeekFile(file.get(), 0)) != kOk) {
        return ret;
    }
    return fs->Write(file.get(), sector, kSector);
}

std::uint32_t UpdateBootSectorFiles(FAT_FILESYSTEM* fs) {
    if (fs == nullptr) {
        return kBadArgument;
    }
    if (fs->GetBpb() == nullptr) {
        if (std::uint32_t ret = fs->LoadBootSector(nullptr); ret != kOk) {
            return ret;
        }
    }
    for (const char* const* name = BootSectorCopyFiles(fs->GetBpb()->GetFatType()); *name; ++name) {
        std::uint32_t at = 0;
        std::uint32_t ret = BootFileSector(fs, *name, &at);
        // Most volumes lack some of these files, so absence is no error. Any other failure stops
        // the walk and leaves the later files untouched.
        if (ret == kNotFound || ret == kShortFile) {
            continue;
        }
        if (ret != kOk) {
            return ret;
        }
        std::uint8_t sector[kSector];
        if ((ret = fs->ReadSectors(sector, at, 1)) != kOk) {
            return ret;
        }
        // Only the BPB fields change; the boot code in the copy stays that of the file.
        if ((ret = fs->BuildBpb(sector, nullptr)) != kOk ||
            (ret = fs->WriteSectors(sector, at, 1)) != kOk) {
            return ret;
        }
    }
    return kOk;
}

std::uint32_t FAT_FILESYSTEM::CopyBootSectorToSetupFile() {
    std::uint8_t sector[kSector];
    // A failed read or open still reports success, since the setup file is optional. Once the file
    // is open, write and close errors are passed on.
    if (ReadSectors(sector, 0, 1) != kOk) {
        return kOk;
    }
    FILE_BASE* raw = nullptr;
    std::uint32_t ret = jtFileOpen(&raw, "\\$WIN_NT$.~BT\\BOOTSECT.DAT",
                                   JTF_READ_WRITE | JTF_NEVER_HOST | JTF_BINARY, pi_, nullptr, 0);
    FileBasePtr file(raw);
    if (ret != kOk || !file) {
        DbgPrint("SetGeometry: BOOTSECT.DAT not opened (%u)\n", ret);
        return kOk;
    }
    std::uint32_t done = 0;
    ret = jtFileWrite(file.get(), sector, kSector, &done);
    if (ret == kOk && done != kSector) {
        ret = JTF_SHORT_WRITE;
    }
    // Closing frees the file.
    const std::uint32_t closed = jtFileClose(file.release(), 0, nullptr);
    // The file is closed even after a failed write, and the write error wins over the close
    // result.
    return ret != kOk ? ret : closed;
}
