#pragma once
// A disk made by sfdisk with a FAT16 primary, an NTFS and an ext2 primary and a logical FAT32,
// the FAT volumes filled by mcopy -s from a host tree (nested folders, long names, an empty and a
// fragmented file, mattrib bits), and part-store images of it written by jtpartimage in several
// ways. Built once per test program. The engine globals image access reports through are set up
// per test.

#include "engine/disk/DiskLayer.h"
#include "engine/services/EngineError.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/RebootManager.h"
#include "engine/services/ServiceSeams.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "explorer/imageaccess/ImageAccessInterfaces.h"
#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/ImageIo.h"
#include "tests/fixtures/Tool.h"
#include "tests/fixtures/Volume.h"
#include "tests/support/TestEnv.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace iatest {

// The engine singletons the file systems and the disk layer report through.
class EngineGlobals {
public:
    EngineGlobals() {
        RebootMgr = &reboot;
        ErrorMgr = &errors;
        g_EngineSwitches = &switches;
        switches.SetArguments({"Z:\\PROGRAMS\\JTKOVA32.EXE"});
        EXPECT_TRUE(ResLoadCodePages(EngineResourceData, EngineResourceSize, CP_KIND_WIN));
    }
    ~EngineGlobals() {
        jtLogCloseAll();
        cpFreeTables();
        RebootMgr = nullptr;
        ErrorMgr = nullptr;
        g_EngineSwitches = nullptr;
    }
    EngineGlobals(const EngineGlobals&) = delete;
    EngineGlobals& operator=(const EngineGlobals&) = delete;

    REBOOT_MANAGER reboot;
    JTERRORMGR errors{0xFFFFFFFFu, 128, 0xFFFFFFFFu};
    ENGINE_SWITCHES switches;
};

inline std::string Noise(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

inline void WriteHostFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline jtfix::ToolResult Mtools(std::vector<std::string> argv) {
    return jtfix::RequireTool(argv, jtfix::MtoolsOptions());
}

// The folder of the profile's C: drive where images are kept, and its Windows form.
inline std::string DriveC() {
    return jttest::TempRoot() + "/drive_c";
}

// The host path of a Windows path on that C: drive.
inline std::string HostOf(const std::string& windows) {
    std::string rest = windows.substr(2);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return DriveC() + rest;
}

// The names in a host folder, sorted.
inline std::vector<std::string> FilesOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline jtfix::ToolResult PartImage(const std::vector<std::string>& args) {
    std::vector<std::string> argv{JT_PARTIMAGE};
    argv.insert(argv.end(), args.begin(), args.end());
    return jtfix::RequireTool(argv);
}

struct TestDisk {
    std::string folder;
    std::unique_ptr<jtfix::DiskImage> disk;
    std::vector<jtfix::PartitionInfo> parts;
    jtfix::Extent fat16, ntfs, ext2, fat32;

    // Partition i of the images (their order is the table's): FAT16, NTFS, ext2, FAT32.
    const jtfix::Extent& ImagePartition(int i) const {
        const jtfix::Extent* all[] = {&fat16, &ntfs, &ext2, &fat32};
        return *all[i];
    }
};

// Fills a FAT volume from a host tree by mcopy -s, sets attribute bits by mattrib and leaves one
// file fragmented (a file between its pieces was deleted before it grew).
inline void FillFat(const jtfix::Extent& where, const std::string& hostTree, unsigned seed) {
    std::string img = jtfix::MtoolsImage(where);
    WriteHostFile(hostTree + "/Carpeta uno/Sub carpeta/Un nombre largo de archivo.txt",
                  "contenido " + std::to_string(seed) + "\n");
    WriteHostFile(hostTree + "/Carpeta uno/Sub carpeta/Nivel3/DEEP.BIN", Noise(70000, seed + 1));
    WriteHostFile(hostTree + "/Carpeta uno/VACIO.TXT", "");
    WriteHostFile(hostTree + "/README.TXT", "leame\n");
    WriteHostFile(hostTree + "/Datos/GRANDE.BIN", Noise(300000, seed + 2));
    WriteHostFile(hostTree + "/Datos/mixed Case.Dat", Noise(1234, seed + 3));
    std::filesystem::create_directories(hostTree + "/Vacia");
    std::vector<std::string> copy{"mcopy", "-s", "-i", img};
    for (const auto& e : std::filesystem::directory_iterator(hostTree))
        copy.push_back(e.path().string());
    copy.push_back("::/");
    Mtools(copy);
    // Fragmentation: A, B, then A goes and FRAG grows over its room and beyond B.
    WriteHostFile(hostTree + "/../frag/A.BIN", Noise(20000, seed + 4));
    WriteHostFile(hostTree + "/../frag/B.BIN", Noise(3000, seed + 5));
    WriteHostFile(hostTree + "/../frag/FRAG.BIN", Noise(60000, seed + 6));
    Mtools({"mcopy", "-i", img, hostTree + "/../frag/A.BIN", "::/A.BIN"});
    Mtools({"mcopy", "-i", img, hostTree + "/../frag/B.BIN", "::/B.BIN"});
    Mtools({"mdel", "-i", img, "::/A.BIN"});
    Mtools({"mcopy", "-i", img, hostTree + "/../frag/FRAG.BIN", "::/FRAG.BIN"});
    // A hole of free clusters below the last used one.
    Mtools({"mcopy", "-i", img, hostTree + "/../frag/FRAG.BIN", "::/HUECO.BIN"});
    Mtools({"mcopy", "-i", img, hostTree + "/../frag/B.BIN", "::/C.BIN"});
    Mtools({"mdel", "-i", img, "::/HUECO.BIN"});
    Mtools({"mattrib", "-i", img, "+h", "::/Carpeta uno/VACIO.TXT"});
    Mtools({"mattrib", "-i", img, "+r", "+s", "::/README.TXT"});
    Mtools({"mattrib", "-i", img, "-a", "::/Datos/GRANDE.BIN"});
}

inline const TestDisk& SharedDisk() {
    static TestDisk* d = [] {
        auto* t = new TestDisk;
        t->folder = DriveC() + "/x2";
        std::filesystem::create_directories(t->folder);
        t->disk = std::make_unique<jtfix::DiskImage>(
            jtfix::DiskImage::OfCylinders(t->folder + "/disk.img", 14));
        t->parts = t->disk->Partition(
            {{0x06, 3}, {0x07, 1}, {0x83, 1}, {0x05, 0}, {0x0C, 6, false, true}});
        t->fat16 = jtfix::ExtentOf(*t->disk, jtfix::FindPartition(t->parts, 1));
        t->ntfs = jtfix::ExtentOf(*t->disk, jtfix::FindPartition(t->parts, 2));
        t->ext2 = jtfix::ExtentOf(*t->disk, jtfix::FindPartition(t->parts, 3));
        t->fat32 = jtfix::ExtentOf(*t->disk, jtfix::FindPartition(t->parts, 5));
        jtfix::FatOptions o16;
        o16.fatBits = 16;
        o16.label = "DATOS16";
        jtfix::MakeFat(t->fat16, o16);
        FillFat(t->fat16, t->folder + "/tree16/root", 10);
        jtfix::FatOptions o32;
        o32.fatBits = 32;
        o32.sectorsPerCluster = 1;
        jtfix::MakeFat(t->fat32, o32);
        FillFat(t->fat32, t->folder + "/tree32/root", 20);
        jtfix::MakeNtfs(t->ntfs, {}, {{"NTFS.TXT", "ntfs\n"}, {"GRANDE.BIN", Noise(200000, 32)}});
        jtfix::Ext2Options e2;
        e2.engineFeatures = true;
        jtfix::MakeExt2(t->ext2, e2,
                        {{"dir/EXT2.TXT", "ext2\n"},
                         {"dir/sub/GRANDE.BIN", Noise(200000, 30)},
                         {"vacio.txt", ""},
                         {"Nombre largo de archivo.dat", Noise(5000, 31)}});
        return t;
    }();
    return *d;
}

// A current-format image of the shared disk written by jtpartimage with `args`; the Windows
// path of its first file. Images are written once per name.
inline std::string SharedImage(const std::string& name, const std::vector<std::string>& args) {
    static std::map<std::string, std::string> made;
    auto it = made.find(name);
    if (it != made.end())
        return it->second;
    const TestDisk& d = SharedDisk();
    std::vector<std::string> all{"write", d.disk->Path(), d.folder + "/" + name};
    all.insert(all.end(), args.begin(), args.end());
    PartImage(all);
    return made[name] = "C:\\x2\\" + name;
}

// A test with the engine globals, in UTC so that local stamps read as mdir shows them.
class ImageAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        globals_ = std::make_unique<EngineGlobals>();
    }
    void TearDown() override { globals_.reset(); }

    std::unique_ptr<EngineGlobals> globals_;
};

} // namespace iatest
