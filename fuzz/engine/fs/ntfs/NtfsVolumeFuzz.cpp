// An NTFS volume in a crafted disk (the input's sectors; see CraftedDisk.h): engine start reads
// its label and usage, then the volume opens, records 0 to 40 are opened with every attribute
// read, the used-sector map is made, and paths are looked up and folders listed through the
// directory indexes (roots and blocks).

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/fs/DirList.h"
#include "engine/fs/StateMap.h"
#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/partitions/FsMoreServices.h"
#include "fuzz/engine/CraftedDisk.h"

#include <memory>
#include <vector>

namespace {

// Opens records 0 to 40 one at a time and reads from both ends of their attributes through one
// shared 64 KiB buffer. Read results are ignored, so a failed read does not stop the walk.
void ReadRecords(NTFS_FILESYSTEM& fs) {
    std::vector<std::uint8_t> buffer(65536);
    for (std::uint32_t n = 0; n <= 40; ++n) {
        NTFS_FRS* frs = nullptr;
        if (fs.OpenFrs(n, kFrsOpenRead, &frs) != 0)
            continue;
        std::uint8_t* base = frs->GetFrsBuf(0);
        std::uint32_t r = 0;
        std::uint32_t count = 0;
        if (frs->GetFlags() & NTFS_FRS::kValid) {
            // The walk ends on a non-zero r, on the end marker or after 64 attributes, so a
            // crafted record cannot keep it going. An attribute that fails to open still counts
            // towards the 64.
            for (std::uint8_t* a = frs->FirstAttribute(base, &r); r == 0 && count < 64;
                 a = frs->NextAttribute(base, a, &r), ++count) {
                if (ntfsGet32(a) == kNtfsEndMarker)
                    break;
                NTFS_ATTR* attribute = frs->OpenAttrByRecord(a);
                if (attribute == nullptr)
                    continue;
                const std::uint64_t size = attribute->GetDataSize();
                // The size comes from the volume, so the length is capped at the buffer: for 70000
                // bytes this read covers 0 to 65535 and the next one starts at 69000.
                const std::uint32_t length =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(size, buffer.size()));
                attribute->Read(0, buffer.data(), length);
                // Without this test, size - 1000 would wrap round for a short attribute.
                if (size > 1000)
                    attribute->Read(size - 1000, buffer.data(), 1000);
                frs->CloseAttr(attribute);
            }
        }
        fs.CloseFrs(frs);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!fuzzdisk::EngineGlobalsReady())
        return 0;
    // Declared before the library opens, so the scripted disks outlive jtLibClose.
    platform::ScopedDisks use(fuzzdisk::CraftedDisk(data, size));
    jtLibOpen();
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next) {
        for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next) {
            if (pi->ucFsKind != FSK_NTFS)
                continue;
            std::uint32_t freeSectors = 0, logSectors = 0;
            ntfsEstimateFilesAndFreeSects(pi, &freeSectors, &logSectors);
            // Destroyed at the end of this pass, while the library is still open. UnInit below
            // runs even when Init failed.
            auto fs = std::make_unique<NTFS_FILESYSTEM>(pi);
            if (fs->Init() == 0) {
                ReadRecords(*fs);
                STATE_MAP* map = nullptr;
                // On success the map belongs to this caller.
                if (fs->GenerateBitmap(&map, 0) == 0)
                    delete map;
                std::uint32_t minimum = 0;
                CalcMinSotf(fs.get(), &minimum);
                std::uint32_t frs = 0, parent = 0;
                for (const char* path : {"\\", "\\$MFT", "\\A\\B.TXT", "\\nothing"})
                    fs->FindFile(path, &frs, &parent, kNtfsRootFrs);
                for (std::uint32_t mode : {1u, 2u, 4u}) {
                    // A fresh list for each mode, so entries do not pile up across passes; mode 4
                    // alone asks for details.
                    DIRLIST list;
                    list.SetDetailed(mode == 4);
                    fs->ListDirectory(&list, "\\", mode);
                }
                // Room for an 8.3 name: 8 + 1 + 3 characters and the terminating zero.
                char dos[13] = {};
                fs->GetShortName("\\A\\B.TXT", sizeof dos, dos);
                FreeFileExtents(fs->GetFileExtents("\\A\\B.TXT"));
                std::vector<NTFS_CLUSTER_RUN> runs;
                fs->ListClusters("\\$MFT", 0, &runs);
                // The changing calls come last, because a successful rename would take away the
                // path that the lookups above use.
                fs->SetAttributes(kNtfsRootFrs + 11, 0x20, 1);
                fs->RenamePath("\\A\\B.TXT", "\\C long name.text", nullptr);
            }
            fs->UnInit();
        }
    }
    jtLibClose();
    return 0;
}
