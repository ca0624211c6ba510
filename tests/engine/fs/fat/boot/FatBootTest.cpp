// Our FAT boot code booted on an emulated PC: volumes made by mkfs.fat, our boot code put in the
// way the engine writes it, a stand-in system file copied in by mcopy. The stand-in checks that
// it came whole, at its loader's address, with the BIOS drive in DL, and reports through the
// debug-exit port. Without the file the code must show its message, wait for a key and boot
// again.

#include "engine/disk/DiskRecords.h"
#include "engine/fs/FileSystem.h"
#include "engine/fs/fat/FatBootCode.h"
#include "engine/fs/fat/FatBootSector.h"
#include "engine/fs/fat/FatBpbInfo.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "engine/support/ResourceFile.h"
#include "tests/engine/disk/DiskTestEnv.h"
#include "tests/engine/fs/fat/FatTestSupport.h"
#include "tests/fixtures/PcEmulator.h"
#include "tests/platform/DiskTestSupport.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using boottest::BootFrom;
using boottest::PcEmulator;

// What the stand-in reports (BootPayload.S).
constexpr int kPassed = boottest::kStandInPassed;
// Hang guards only: a boot takes a second or two.
constexpr std::chrono::seconds kGuard{60};

std::string Reported(int value) {
    switch (value) {
    case kPassed:
        return "loaded whole";
    case 1:
        return "started with the wrong drive in DL";
    case 2:
        return "started at the wrong segment";
    case 3:
        return "loaded with wrong bytes";
    default:
        return "no report (" + std::to_string(value) + ")";
    }
}

struct Loader {
    std::uint32_t osBootType;
    const char* file; // as mcopy names it in the root
    std::uint16_t segment;
    std::size_t room;    // bytes the code loads at most
    const char* missing; // the screen line without the file
};
const Loader kDos{kOsBootDos, "IO.SYS", 0x0070, 0x7000 - 0x700, "No IO.SYS. Press a key."};
const Loader kNt{kOsBootNt, "NTLDR", 0x2000, 0x90000 - 0x20000, "No NTLDR. Press a key."};

// The stand-in system file for the loader (see boottest::StandInSystemFile).
std::string Payload(std::size_t bytes, std::uint8_t drive, const Loader& loader, unsigned seed,
                    std::size_t beyond = 0) {
    if (bytes > loader.room) {
        throw std::runtime_error("a stand-in larger than the loader's room");
    }
    return boottest::StandInSystemFile(bytes, drive, loader.segment, seed, beyond);
}

std::unique_ptr<FAT_BPB_INFO> BpbOf(const jtfix::Extent& volume) {
    const auto boot = fattest::ReadSectors(volume, 0, 1);
    auto bpb = std::make_unique<FAT_BPB_INFO>();
    if (bpb->Parse(boot.data()) != 0) {
        throw std::runtime_error("no FAT boot sector in " + volume.image);
    }
    return bpb;
}

// Our boot code on a volume without a partition table, as the engine builds a boot sector: the
// template of the loader with the volume's BPB (hidden sectors 0), on FAT32 with its backup
// copy, and the NT loader's continuation sector.
void PutBootCode(const jtfix::Extent& volume, const Loader& loader) {
    const auto bpb = BpbOf(volume);
    const auto boot = fattest::ReadSectors(volume, 0, 1);
    const bool fat32 = bpb->GetFatType() == fat::kFat32;
    const std::uint8_t* code = FatBootTemplate(loader.osBootType, fat32);
    std::vector<std::uint8_t> sectors(code, code + (fat32 ? 3 : 1) * 512);
    DI di;
    di.usSectorsPerTrack = fat::Get16(&boot[24]);
    di.usHeads = fat::Get16(&boot[26]);
    PARTITION_INFO pi{};
    pi.pDi = &di;
    pi.NumSects = static_cast<std::uint32_t>(volume.sectors);
    pi.ucType = fat32 ? 0x0C : 0x06;
    if (fatBuildBpb(sectors.data(), bpb.get(), &pi) != 0) {
        throw std::runtime_error("the BPB was not built");
    }
    fattest::WriteSectors(volume, 0, sectors);
    if (fat32) {
        fattest::WriteSectors(volume, bpb->GetBackupBootSector(), sectors);
        if (loader.osBootType == kOsBootNt) {
            const std::uint8_t* c = FatNtContinuationSector();
            fattest::WriteSectors(volume, kNtContinuationSector, {c, c + 512});
        }
    }
}

// Where the system file is to lie.
struct Layout {
    std::uint32_t badUpToKib = 0;     // mkfs.fat marks the clusters below as bad: the file lies
                                      // far into the volume
    std::uint32_t fillerClusters = 0; // a file kept ahead of it
    int holes = 0;                    // one-cluster gaps its chain goes through
    int entriesBefore = 0;            // root entries ahead of its own
};

// A FAT volume filling an image file, as on a floppy or a disk without a partition table.
jtfix::Extent WholeVolume(const std::string& path, BootFrom from, int fatBits, std::uint32_t kib,
                          int sectorsPerCluster, std::uint32_t badUpToKib = 0,
                          const std::string& label = {}) {
    jtfix::FatOptions options;
    options.fatBits = fatBits;
    options.label = label;
    options.sectorsPerCluster = sectorsPerCluster;
    if (from == BootFrom::HardDisk) {
        // The geometry the BIOS gives a small disk.
        options.heads = 16;
        options.sectorsPerTrack = 63;
    }
    jtfix::Extent volume = jtfix::MakeFloppy(path, kib, options);
    if (badUpToKib != 0) {
        // Marked from the first whole KiB of the data area on, past the FAT32 root cluster.
        const auto bpb = BpbOf(volume);
        const std::uint32_t root = fatBits == 32 ? bpb->GetSectorsPerCluster() : 0;
        const std::uint32_t first = (bpb->GetFirstDataSector() + root + 1) / 2;
        const std::string list = path + ".bad";
        std::ofstream out(list);
        for (std::uint32_t block = first; block < badUpToKib; ++block) {
            out << block << "\n";
        }
        out.close();
        options.extraArgs = {"-l", list};
        volume = jtfix::MakeFloppy(path, kib, options);
    }
    return volume;
}

// The clusters of a file as runs [first, last], from mshowfat.
std::vector<std::pair<std::uint32_t, std::uint32_t>> ChainRuns(const jtfix::Extent& volume,
                                                               const std::string& name) {
    const auto shown = jtfix::RequireTool(
        {"mshowfat", "-i", jtfix::MtoolsImage(volume), "::/" + name}, jtfix::MtoolsOptions());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    for (std::size_t at = shown.out.find('<'); at != std::string::npos;
         at = shown.out.find('<', at + 1)) {
        const std::size_t end = shown.out.find('>', at);
        const std::string run = shown.out.substr(at + 1, end - at - 1);
        const std::size_t dash = run.find('-');
        const auto first = static_cast<std::uint32_t>(std::stoul(run.substr(0, dash)));
        const auto last = dash == std::string::npos
                              ? first
                              : static_cast<std::uint32_t>(std::stoul(run.substr(dash + 1)));
        runs.emplace_back(first, last);
    }
    return runs;
}

// Files ahead of the system file as the layout asks, then the file itself.
void PlaceSystemFile(const jtfix::Extent& volume, const Layout& layout, const Loader& loader,
                     const std::string& payload) {
    const std::uint32_t cluster = BpbOf(volume)->GetSectorsPerCluster() * 512;
    jtfix::FileSet ahead;
    if (layout.fillerClusters != 0) {
        ahead.push_back({"FILLER.BIN", std::string(layout.fillerClusters * cluster, 'f')});
    }
    for (int i = 0; i < layout.entriesBefore; ++i) {
        ahead.push_back({"E" + std::to_string(i) + ".TXT", "e"});
    }
    for (int i = 0; i < layout.holes; ++i) {
        ahead.push_back({"HOLE" + std::to_string(i), std::string(cluster, 'h')});
        ahead.push_back({"KEEP" + std::to_string(i), std::string(cluster, 'k')});
    }
    jtfix::PutFatFiles(volume, ahead);
    for (int i = 0; i < layout.holes; ++i) {
        jtfix::RequireTool(
            {"mdel", "-i", jtfix::MtoolsImage(volume), "::/HOLE" + std::to_string(i)},
            jtfix::MtoolsOptions());
    }
    const auto bpb = BpbOf(volume);
    if (layout.holes > 0 && bpb->GetFatType() == fat::kFat32) {
        // mtools allocates after the FSInfo sector's next-free hint; unknown, it starts at the
        // beginning and fills the holes.
        auto info = fattest::ReadSectors(volume, bpb->GetFsInfoSector(), 1);
        fat::Put32(&info[492], 0xFFFFFFFFu);
        fattest::WriteSectors(volume, bpb->GetFsInfoSector(), info);
    }
    jtfix::PutFatFiles(volume, {{loader.file, payload}});
}

// Every message of the boot code ends so.
constexpr const char* kMessageEnd = ". Press a key.";

// The report of one boot, with what the emulator and the screen said when it went wrong. A
// message of the boot code beyond the `shown` ones ends the wait.
void ExpectLoaded(PcEmulator& pc, int shown = 0) {
    const int report = pc.WaitForReport(kGuard, kMessageEnd, shown);
    EXPECT_EQ(report, kPassed) << "the system file " << Reported(report) << "\n" << pc.Describe();
}

struct LoadCase {
    const char* name;
    BootFrom from;
    int fatBits;
    std::uint32_t kib;
    int sectorsPerCluster;
    const Loader* loader;
    std::size_t bytes;
    Layout layout;
    std::uint32_t mustCover; // a cluster its chain must take in, 0: any
    std::size_t beyond = 0;  // bytes of the file past those the code loads
};

void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.name;
}

class BootCodeLoads : public ::testing::TestWithParam<LoadCase> {};

TEST_P(BootCodeLoads, TheSystemFileWhole) {
    const LoadCase& c = GetParam();
    const std::string dir = jttest::MakeTempDir("boot");
    const jtfix::Extent volume = WholeVolume(dir + "/volume.img", c.from, c.fatBits, c.kib,
                                             c.sectorsPerCluster, c.layout.badUpToKib);
    ASSERT_EQ(BpbOf(volume)->GetFatType(), c.fatBits == 32 ? fat::kFat32 : c.fatBits == 16 ? 2 : 1);
    PutBootCode(volume, *c.loader);
    const std::uint8_t drive = c.from == BootFrom::Floppy ? 0x00 : 0x80;
    PlaceSystemFile(volume, c.layout, *c.loader, Payload(c.bytes, drive, *c.loader, 7, c.beyond));

    // The fixture is what the case says it is.
    const auto runs = ChainRuns(volume, c.loader->file);
    ASSERT_FALSE(runs.empty());
    if (c.layout.holes > 0) {
        EXPECT_GT(runs.size(), 1u) << "the file is not fragmented";
    }
    bool covered = c.mustCover == 0;
    for (const auto& [first, last] : runs) {
        covered = covered || (first <= c.mustCover && c.mustCover <= last);
    }
    EXPECT_TRUE(covered) << "the chain misses cluster " << c.mustCover;
    if (c.layout.badUpToKib != 0) {
        const std::uint32_t far = runs.front().first;
        const std::uint64_t sector = BpbOf(volume)->GetFirstDataSector() +
                                     std::uint64_t{far - 2} * BpbOf(volume)->GetSectorsPerCluster();
        EXPECT_GT(sector, 0xFFFFu) << "the file must lie past sector 65535";
        if (c.fatBits == 32) {
            EXPECT_GT(far, 0xFFFFu) << "the file must start past cluster 65535";
        }
    }
    EXPECT_TRUE(jtfix::FsckFat(volume).Ok()) << jtfix::FsckFat(volume).Describe();

    PcEmulator pc(volume.image, c.from, dir);
    ExpectLoaded(pc);
}

// The FAT12 entry of cluster 341 straddles two FAT sectors; cluster 256 opens the second FAT16
// sector, and the third FAT32 one. The NT loader's files go past 64 KB. Twenty entries ahead put
// the file's own past the first root directory sector (past the first root cluster on FAT32).
INSTANTIATE_TEST_SUITE_P(
    Volumes, BootCodeLoads,
    ::testing::Values(
        // A 1.44 MB floppy is read through CHS addresses: its BIOS has no extended reads.
        LoadCase{
            "Fat12FloppyDos", BootFrom::Floppy, 12, 1440, 1, &kDos, 26000, {0, 333, 8, 0}, 341},
        LoadCase{"Fat12DiskNt", BootFrom::HardDisk, 12, 4096, 4, &kNt, 120000, {0, 0, 0, 20}, 0},
        LoadCase{"Fat16DiskDos", BootFrom::HardDisk, 16, 16384, 2, &kDos, 20000, {0, 0, 6, 20}, 0},
        LoadCase{
            "Fat16DiskNt", BootFrom::HardDisk, 16, 16384, 1, &kNt, 200000, {0, 200, 0, 0}, 256},
        LoadCase{
            "Fat16FarDos", BootFrom::HardDisk, 16, 131072, 8, &kDos, 20000, {40000, 0, 0, 0}, 0},
        LoadCase{"Fat32DiskDos", BootFrom::HardDisk, 32, 70000, 2, &kDos, 20000, {0, 0, 8, 0}, 0},
        LoadCase{
            "Fat32DiskNt", BootFrom::HardDisk, 32, 40000, 1, &kNt, 150000, {0, 130, 0, 20}, 256},
        // Its start cluster needs the high word of the directory entry.
        LoadCase{"Fat32FarNt", BootFrom::HardDisk, 32, 80000, 2, &kNt, 100000, {68000, 0, 0, 0}, 0},
        // Files longer than the room below the boot sector, or below the BIOS data at 640 KB:
        // the code loads what fits and starts it.
        LoadCase{"Fat16LongDos", BootFrom::HardDisk, 16, 16384, 4, &kDos, kDos.room, {}, 0, 40000},
        LoadCase{"Fat32LongNt", BootFrom::HardDisk, 32, 40000, 1, &kNt, kNt.room, {}, 0, 60000}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// A disk with our master boot record and one active FAT partition at sector 63, whose boot code
// the engine has replaced, as it does after converting between FAT16 and FAT32, or written
// afresh from its DOS template.
class EngineBootDisk : public disktest::HostDisks {
protected:
    void Build(int fatBits, std::uint64_t cylinders, int sectorsPerCluster, const Loader& loader,
               const std::string& label = {}, bool fromTemplate = false) {
        path_ = dir_ + "/disk.img";
        jtfix::DiskImage disk = jtfix::DiskImage::OfCylinders(path_, cylinders);
        const std::uint8_t type = fatBits == 32 ? 0x0C : 0x06;
        const auto parts = disk.Partition({{type, cylinders, true}});
        ASSERT_EQ(parts.at(0).start, 63u);
        volume_ = jtfix::ExtentOf(disk, parts[0]);
        jtfix::FatOptions options;
        options.fatBits = fatBits;
        options.sectorsPerCluster = sectorsPerCluster;
        options.label = label;
        jtfix::MakeFat(volume_, options);

        RESOURCE_FILE resource;
        ASSERT_TRUE(resource.LoadStrings(EngineResourceData, EngineResourceSize, true));
        std::int32_t size = 0;
        const std::uint8_t* mbr = resource.FindSection("MBR LANGSPECIFIC", &size);
        ASSERT_TRUE(mbr != nullptr && size == 512);
        disk.Write(0, std::string(reinterpret_cast<const char*>(mbr), 446));

        // The boot sector names its loader, as one that DOS or NT set up does.
        auto boot = fattest::ReadSectors(volume_, 0, 1);
        std::memcpy(boot.data() + 0x1A0,
                    loader.osBootType == kOsBootDos ? "IO      SYS" : "NTLDR      ", 11);
        fattest::WriteSectors(volume_, 0, boot);

        Use("[machine]\nfamily = 9x\n[disk0]\npath = " + path_ + "\n[drive C]\nfolder = " + dir_ +
            "\npartition = 0 63\n");
        disktest::EngineEnv env;
        env.UseRealReader();
        ASSERT_EQ(jtLibOpen(), 0u);
        PARTITION_INFO* pi = disktest::DiskAt(0)->pFirstPi;
        while (pi != nullptr && pi->StartSect != 63) {
            pi = pi->next;
        }
        ASSERT_NE(pi, nullptr);
        // Engine start reads the label; the disk library alone does not.
        std::strncpy(pi->szLabel, label.c_str(), sizeof pi->szLabel - 1);
        ASSERT_TRUE(ResLoadCodePages(EngineResourceData, EngineResourceSize, CP_KIND_WIN));
        FILESYSTEM* fs = nullptr;
        ASSERT_EQ(OpenFileSystem(pi, &fs, FS_OPEN_SHARED, 0, nullptr), 0u);
        auto* fat = dynamic_cast<FAT_FILESYSTEM*>(fs);
        EXPECT_NE(fat, nullptr);
        if (fat != nullptr) {
            EXPECT_EQ(fat->Init(), 0u);
            EXPECT_EQ(fromTemplate ? fat->WriteBootSector(true) : ReplaceBootCode(fat), 0u);
        }
        CloseFileSystem(fs);
        EXPECT_TRUE(jtfix::FsckFat(volume_).Ok()) << jtfix::FsckFat(volume_).Describe();
        EXPECT_EQ(fat::Get32(&fattest::ReadSectors(volume_, 0, 1)[28]), 63u);
    }

    std::string path_;
    jtfix::Extent volume_;
};

struct EngineCase {
    const char* name;
    int fatBits;
    std::uint64_t cylinders;
    int sectorsPerCluster;
    const Loader* loader;
    std::size_t bytes;
    int holes;
    bool fromTemplate = false; // the boot sector written afresh, not the code replaced
};

void PrintTo(const EngineCase& c, std::ostream* out) {
    *out << c.name;
}

class EngineBootCode : public EngineBootDisk, public ::testing::WithParamInterface<EngineCase> {};

TEST_P(EngineBootCode, LoadsTheSystemFileFromAPartition) {
    const EngineCase& c = GetParam();
    Build(c.fatBits, c.cylinders, c.sectorsPerCluster, *c.loader, {}, c.fromTemplate);
    if (HasFatalFailure()) {
        return;
    }
    PlaceSystemFile(volume_, {0, 0, c.holes, 0}, *c.loader, Payload(c.bytes, 0x80, *c.loader, 11));
    PcEmulator pc(path_, BootFrom::HardDisk, dir_);
    ExpectLoaded(pc);
}

INSTANTIATE_TEST_SUITE_P(Partitions, EngineBootCode,
                         ::testing::Values(EngineCase{"Fat12Dos", 12, 1, 4, &kDos, 24000, 3},
                                           EngineCase{"Fat16Nt", 16, 2, 2, &kNt, 90000, 0},
                                           EngineCase{"Fat32Dos", 32, 5, 1, &kDos, 20000, 0},
                                           EngineCase{"Fat32Nt", 32, 5, 1, &kNt, 70000, 4},
                                           EngineCase{"Fat16New", 16, 2, 4, &kDos, 20000, 2, true},
                                           EngineCase{"Fat32New", 32, 5, 1, &kDos, 20000, 2, true}),
                         [](const ::testing::TestParamInfo<EngineCase>& info) {
                             return std::string(info.param.name);
                         });

// Without its file the code shows its message and waits; the file that arrives meanwhile is
// started only once a key is pressed, by the boot that the key starts again.
void ExpectMessageKeyAndBoot(const std::string& image, const jtfix::Extent& volume,
                             const Loader& loader, const std::string& dir) {
    PcEmulator pc(image, BootFrom::HardDisk, dir);
    ASSERT_TRUE(pc.WaitForText(loader.missing, 1, kGuard)) << pc.Describe();
    PlaceSystemFile(volume, {}, loader, Payload(20000, 0x80, loader, 3));
    EXPECT_EQ(boottest::RowsWith(pc.Screen(), kMessageEnd), 1) << pc.Describe();
    pc.PressKey("ret");
    ExpectLoaded(pc, 1);
}

TEST(BootCodeWithoutItsFile, Fat16ShowsItsMessageAndBootsAgainAfterAKey) {
    const std::string dir = jttest::MakeTempDir("boot");
    // Neither the volume label of that name nor a file of another folder is the file.
    const jtfix::Extent volume =
        WholeVolume(dir + "/volume.img", BootFrom::HardDisk, 16, 16384, 2, 0, "IO      SYS");
    PutBootCode(volume, kDos);
    jtfix::PutFatFiles(volume, {{"IO.BAK", "not the file"}, {"DIR/IO.SYS", "nor this one"}});
    ExpectMessageKeyAndBoot(volume.image, volume, kDos, dir);
}

TEST_F(EngineBootDisk, Fat32ContinuationShowsItsMessageAndBootsAgainAfterAKey) {
    // The volume label of that name is not the file.
    Build(32, 5, 1, kNt, "NTLDR");
    if (HasFatalFailure()) {
        return;
    }
    jtfix::PutFatFiles(volume_, {{"NTLDR.OLD", "x"}, {"SYSTEM/", ""}});
    ExpectMessageKeyAndBoot(path_, volume_, kNt, dir_);
}

TEST(BootCodeWithoutItsFile, AReadErrorShowsTheDiskMessageAndAKeyStartsTheBootAgain) {
    // The disk ends inside the system file's first cluster.
    const std::string dir = jttest::MakeTempDir("boot");
    const jtfix::Extent volume = WholeVolume(dir + "/volume.img", BootFrom::HardDisk, 16, 16384, 2);
    PutBootCode(volume, kDos);
    PlaceSystemFile(volume, {}, kDos, Payload(20000, 0x80, kDos, 5));
    std::filesystem::resize_file(volume.image, (BpbOf(volume)->GetFirstDataSector() + 1) * 512);
    const std::string message = "Disk error. Press a key.";
    PcEmulator pc(volume.image, BootFrom::HardDisk, dir);
    ASSERT_TRUE(pc.WaitForText(message, 1, kGuard)) << pc.Describe();
    pc.PressKey("spc");
    EXPECT_TRUE(pc.WaitForText(message, 2, kGuard)) << pc.Describe();
}

} // namespace
