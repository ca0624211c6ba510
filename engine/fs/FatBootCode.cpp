/*
 * Replaces the loader code in a FAT volume's boot sector and carries the sector's changes into
 * copies kept as files. ReplaceBootCode reads the boot sectors, InsertBootCode recognises the
 * loader by the file name inside them and lays a matching template or backup over them, and
 * BuildBpb runs before they are written back. FindPathEntry walks a path to its directory entry,
 * and BootFileSector turns that into a sector number, so these files are read and written as raw
 * sectors. The BPB must be loaded before most of these calls; FindPathEntry and
 * UpdateBootSectorFiles load it themselves.
 */
#include "engine/fs/FatBootCode.h"

#include "engine/FileBase.h"
#include "engine/fs/FatBpbInfo.h"
#include "engine/fs/FatFileSystem.h"
#include "engine/fs/FatLayout.h"
#include "engine/fs/bootcode/FatBootTemplates.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

using namespace fat;

namespace {

// Compared with what FindRootEntry returns, so the two must use the same number for a missing
// name.
constexpr std::uint32_t kNotFound = 504;
constexpr std::uint32_t kShortFile = 56;
constexpr std::uint32_t kNotAvailable = 1;
// Names as a FAT directory stores them: eight characters and three, padded with blanks and without
// the dot.
constexpr const char kDosName[] = "IO      SYS";
constexpr const char kNtName[] = "NTLDR      ";

// Both lists end with a null pointer, which stops the loop in UpdateBootSectorFiles. Lower case
// and a missing leading backslash do not matter, as FindPathEntry starts at the root and
// ToShortName makes capitals.
constexpr const char* kCopies16[] = {"\\os2\\system\\boot.os2",
                                     "\\os2\\system\\boot.dos",
                                     "\\$win_nt$.~bt\\bootsect.dat",
                                     "bootsect.dos",
                                     "bootsect.w40",
                                     nullptr};
constexpr const char* kCopies32[] = {"\\$win_nt$.~bt\\bootsect.dat", "bootsect.dos", "bootsect.w40",
                                     nullptr};

bool Holds(const std::uint8_t* sector, const char* name) {
    const auto* end = sector + kSector;
    // Looks for the 11 characters at any offset and leaves out the string's terminator, which the
    // sector need not contain.
    return std::search(sector, end, name, name + 11) != end;
}

// The loader a boot sector names: 1, 3, or 0 for neither.
std::uint32_t LoaderOf(const std::uint8_t* sector) {
    // The DOS name is tried first, so a sector that holds both names counts as DOS.
    if (Holds(sector, kDosName)) {
        return kOsBootDos;
    }
    return Holds(sector, kNtName) ? kOsBootNt : 0;
}

// Also false when there is no file system or no BPB yet; GetBootCode then hands out the one-sector
// code.
bool IsFat32(FAT_FILESYSTEM* fs) {
    return fs != nullptr && fs->GetBpb() != nullptr && fs->GetBpb()->GetFatType() == kFat32;
}

// One path component as the 11 bytes of a short name; false when it cannot be one.
bool ToShortName(const char* begin, const char* end, char* out) {
    std::memset(out, ' ', 11);
    const char* dot = std::find(begin, end, '.');
    // Accepts a base of 1 to 8 characters and an extension of up to 3. A component that starts
    // with a dot, "." and ".." included, is refused.
    if (dot - begin > 8 || dot == begin || (dot != end && end - dot - 1 > 3)) {
        return false;
    }
    for (const char* p = begin; p < dot; ++p) {
        out[p - begin] = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    // Without a dot, dot equals end and this loop does nothing. "boot.os2" becomes "BOOT    OS2":
    // the base fills from 0, the extension from 8.
    for (const char* p = dot + (dot != end ? 1 : 0); p < end; ++p) {
        out[8 + (p - dot - 1)] = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    return true;
}

// Creating a file in the root needs the volume's file output and directory operations, which
// are built elsewhere; until they are in, this answers "not available".
std::uint32_t CreateRootFile(FAT_FILESYSTEM*, const char* name, std::uint8_t, const std::uint8_t*,
                             std::uint32_t) {
    DbgPrint("CreateRootFile: %s: file output not available\n", name);
    return kNotAvailable;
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

// The buffer must hold three sectors for a FAT32 volume and one otherwise, since the code is
// copied whole.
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
    std::memcpy(buffer, code, (fat32 ? 3 : 1) * kSector);
    return kOk;
}

// Resolves one component per round, from the root down, and leaves the last one's 32-byte
// directory entry in entry. Since entry also receives the directories on the way, its contents
// mean nothing after a failure.
std::uint32_t FAT_FILESYSTEM::FindPathEntry(const char* path, std::uint8_t* entry) {
    if (path == nullptr || entry == nullptr) {
        return kBadArgument;
    }
    if (!bpb_) {
        if (std::uint32_t ret = LoadBootSector(nullptr); ret != kOk) {
            return ret;
        }
    }
    const char* p = path;
    while (*p == '\\') {
        ++p;
    }
    // Data clusters start at 2, so 0 is free to stand for the root.
    std::uint32_t directory = 0; // the root
    std::vector<std::uint8_t> sector(std::max<std::uint32_t>(kSector, bpb_->GetBytesPerSector()));
    while (*p != 0) {
        const char* end = p;
        while (*end != 0 && *end != '\\') {
            ++end;
        }
        char name[11];
        if (!ToShortName(p, end, name)) {
            return kNotFound;
        }
        bool found = false;
        if (directory == 0) {
            std::uint32_t ret = FindRootEntry(name, entry);
            // A missing name is dealt with after the search, like one in a subdirectory; other
            // errors end the walk here.
            if (ret != kOk && ret != kNotFound) {
                return ret;
            }
            found = ret == kOk;
        } else {
            // Following a cluster chain needs the FAT, which is read only once a path leaves the
            // root.
            if (!bpb_->GetFatTable() || !bpb_->GetFatTable()->IsInMemory()) {
                if (std::uint32_t ret = ReadFat(); ret != kOk) {
                    return ret;
                }
            }
            const std::uint32_t perSector = bpb_->GetBytesPerSector() / 32;
            std::uint32_t cluster = directory;
            bool ended = false;
            // The number of steps is held to the cluster count, so a chain that loops back on
            // itself still comes to an end.
            for (std::uint32_t steps = 0; steps < bpb_->GetClusterCount() && !found && !ended;
                 ++steps) {
                if (cluster < 2 || cluster > bpb_->GetLastCluster()) {
                    break;
                }
                const std::uint32_t first = bpb_->ClusterToSector(cluster);
                for (std::uint32_t s = 0; s < bpb_->GetSectorsPerCluster() && !found && !ended;
                     ++s) {
                    if (std::uint32_t ret = ReadBpbSector(first + s, sector.data()); ret != kOk) {
                        return ret;
                    }
                    for (std::uint32_t i = 0; i < perSector && !found; ++i) {
                        const std::uint8_t* e = sector.data() + i * 32;
                        // A first byte of 0 marks the end of the directory; no entries in use
                        // follow it.
                        if (e[0] == 0) {
                            ended = true;
                            break;
                        }
                        // Skips deleted entries (0xE5) and those with the volume label bit, which
                        // long-name pieces also carry.
                        if (e[0] != 0xE5 && (e[11] & 0x08) == 0 && std::memcmp(e, name, 11) == 0) {
                            std::memcpy(entry, e, 32);
                            found = true;
                        }
                    }
                }
                const std::uint32_t next = bpb_->GetNextCluster(cluster);
                // Not a link to a further cluster, so the directory ends here without the name.
                if (!IsLink(next)) {
                    break;
                }
                cluster = next;
            }
        }
        if (!found) {
            return kNotFound;
        }
        p = end;
        while (*p == '\\') {
            ++p;
        }
        const bool isDirectory = (entry[11] & 0x10) != 0;
        if (*p != 0) {
            if (!isDirectory) {
                return kNotFound;
            }
            // The cluster's low half is at offset 26. Only FAT32 keeps a high half at 20: halves 1
            // and 5 give 0x10005. Other types use those bytes differently, so they are left out.
            directory = Get16(entry + 26) |
                        (bpb_->GetFatType() == kFat32 ? std::uint32_t{Get16(entry + 20)} << 16 : 0);
            // A 0 would send the next round back to the root.
            if (directory == 0) {
                return kNotFound;
            }
        } else if (isDirectory) {
            return kNotFound;
        }
    }
    return kOk;
}

namespace {

// The first sector of a file found by path, when the file holds at least one whole sector.
std::uint32_t BootFileSector(FAT_FILESYSTEM* fs, const char* path, std::uint32_t* sector) {
    std::uint8_t entry[32];
    if (std::uint32_t ret = fs->FindPathEntry(path, entry); ret != kOk) {
        return ret;
    }
    FAT_BPB_INFO* bpb = fs->GetBpb();
    const std::uint32_t cluster =
        Get16(entry + 26) |
        (bpb->GetFatType() == kFat32 ? std::uint32_t{Get16(entry + 20)} << 16 : 0);
    // The size is tested before the cluster: an empty file has cluster 0 and so answers
    // kShortFile.
    if (Get32(entry + 28) < kSector) {
        return kShortFile;
    }
    // Only a cluster inside the volume may be converted. The volume sector found is then scaled to
    // units of kSector: with four units per volume sector, 100 becomes 400.
    if (cluster < 2 || cluster > bpb->GetLastCluster()) {
        return kNotFound;
    }
    *sector = bpb->ClusterToSector(cluster) *
              std::max<std::uint32_t>(1, bpb->GetBytesPerSector() / kSector);
    return kOk;
}

} // namespace

// The sectors passed in must already hold the current boot code, as that decides which loader is
// put in. On FAT32 three sectors are overwritten and useBackup has no effect.
std::uint32_t InsertBootCode(FAT_FILESYSTEM* fs, std::uint8_t* sectors, bool useBackup) {
    if (fs == nullptr || sectors == nullptr || fs->GetBpb() == nullptr) {
        return kBadArgument;
    }
    const std::uint32_t loader = LoaderOf(sectors);
    // An unknown loader counts as success and the sectors stay as they are.
    if (loader == 0) {
        return kOk;
    }
    if (IsFat32(fs)) {
        std::memcpy(sectors, FatBootTemplate(loader, true), 3 * kSector);
        // The copy above replaced whole sectors, parameter area included, so BuildBpb has to come
        // after it.
        return fs->BuildBpb(sectors, nullptr);
    }
    const std::uint8_t* code = FatBootTemplate(loader, false);
    std::uint8_t backup[kSector];
    if (useBackup) {
        std::uint32_t at = 0;
        std::uint32_t ret = BootFileSector(fs, kBootSectorBackupFile, &at);
        if (ret == kOk && (ret = fs->ReadSectors(backup, at, 1)) != kOk) {
            return ret;
        }
        // The backup is used only if it names the same loader as the present sector. Otherwise, or
        // if the file is missing or too short, the template stays chosen; a read error ends the
        // call.
        if (ret == kOk && LoaderOf(backup) == loader) {
            code = backup;
        } else if (ret != kOk && ret != kNotFound && ret != kShortFile) {
            return ret;
        }
    }
    std::memcpy(sectors, code, kSector);
    return fs->BuildBpb(sectors, nullptr);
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
    // Nothing has been written up to here, so an error leaves the disk unchanged.
    if (std::uint32_t ret = InsertBootCode(fs, sectors, true); ret != kOk) {
        return ret;
    }
    if (std::uint32_t ret = fs->WriteSectors(sectors, 0, count); ret != kOk) {
        return ret;
    }
    // The FAT32 NT loader has one more sector, away from the first three. The test looks at the
    // new first sector and the write comes last, after the main code is in place.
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
    if (std::uint32_t ret = fs->ReadSectors(sector, 0, 1); ret != kOk) {
        return ret;
    }
    std::uint32_t ret =
        CreateRootFile(fs, kBootSectorBackupFile, kBootSectorBackupAttributes, sector, kSector);
    if (ret != kOk) {
        DbgPrint("Unable to create or open backup boot sector file\r\n");
    }
    return ret;
}

std::uint32_t UpdateBootSectorFiles(FAT_FILESYSTEM* fs) {
    if (fs == nullptr) {
        return kBadArgument;
    }
    // The FAT type picks the list of files below, so the BPB has to be there first.
    if (fs->GetBpb() == nullptr) {
        if (std::uint32_t ret = fs->LoadBootSector(nullptr); ret != kOk) {
            return ret;
        }
    }
    for (const char* const* name = BootSectorCopyFiles(fs->GetBpb()->GetFatType()); *name; ++name) {
        std::uint32_t at = 0;
        std::uint32_t ret = BootFileSector(fs, *name, &at);
        // These copies are optional, so a missing or short one is passed over. Other errors stop
        // the loop, and files handled before then stay updated.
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
        // The file keeps its own loader code; its first sector goes through BuildBpb and back to
        // the same place, so its directory entry and chain need no change.
        if ((ret = fs->BuildBpb(sector, nullptr)) != kOk ||
            (ret = fs->WriteSectors(sector, at, 1)) != kOk) {
            return ret;
        }
    }
    return kOk;
}

std::uint32_t FAT_FILESYSTEM::CopyBootSectorToSetupFile() {
    std::uint8_t sector[kSector];
    // An unreadable boot sector or a setup file that cannot be opened counts as success; only
    // errors after the file is open reach the caller.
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
    // A write may report success with fewer bytes, which is turned into an error here.
    if (ret == kOk && done != kSector) {
        ret = JTF_SHORT_WRITE;
    }
    // The file is closed even after a failed write, and the write's error takes precedence over
    // the one from closing.
    const std::uint32_t closed = jtFileClose(file.get(), 0, nullptr);
    return ret != kOk ? ret : closed;
}
