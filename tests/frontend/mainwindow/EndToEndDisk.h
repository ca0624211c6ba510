#pragma once
// The machine of the front end's end-to-end tests, for either build: one sfdisk disk with a
// FAT (drive C), an NTFS (drive D) and an ext2 volume, and a drive G for images; the install
// folder C:\Archivos de programa\x.

#include "engine/Engine.h"
#include "frontend/DiskSnapshot.h"
#include "frontend/mainwindow/TfrmCfgEdit.h"
#include "frontend/model/DiskConfig.h"
#include "tests/engine/table/EngineEnv.h"
#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/Volume.h"
#include "tests/support/TestEnv.h"

#include <filesystem>
#include <string>

namespace e2etest {

struct Machine {
    std::string dir, c, d, g, install;
};

// family: "9x" or "nt" (as Windows XP).
inline Machine MakeMachine(const std::string& family) {
    Machine m;
    m.dir = jttest::MakeTempDir("e2e");
    jtfix::DiskImage disk = jtfix::DiskImage::OfCylinders(m.dir + "/d0.img", 20);
    const auto parts = disk.Partition({{0x06, 6, true}, {0x07, 6}, {0x83, 6}});
    jtfix::MakeFat(jtfix::ExtentOf(disk, jtfix::FindPartition(parts, 1)));
    jtfix::MakeNtfs(jtfix::ExtentOf(disk, jtfix::FindPartition(parts, 2)));
    jtfix::MakeExt2(jtfix::ExtentOf(disk, jtfix::FindPartition(parts, 3)));
    m.c = jttest::MakeTempDir("drive_c");
    m.d = jttest::MakeTempDir("drive_d");
    m.g = jttest::MakeTempDir("drive_g");
    std::string profile = tabletest::ProfileText({{disk.Path(), true}}, m.c);
    if (family == "nt")
        profile.replace(profile.find("family = 9x"), 11, "family = nt\nversion = 5.1");
    profile.insert(profile.find('\n') + 1, "admin = yes\n");
    profile += "[drive D]\nfolder = " + m.d + "\npartition = 0 " +
               std::to_string(jtfix::FindPartition(parts, 2).start) +
               "\n[drive G]\nfolder = " + m.g + "\n";
    jttest::UseMachineProfile(profile);
    m.install = m.c + "/Archivos de programa/x";
    std::filesystem::create_directories(m.install + "/TRDefs");
    std::filesystem::create_directories(m.c + "/WINDOWS/Tasks");
    std::filesystem::create_directories(m.c + "/Escritorio");
    std::filesystem::create_directories(m.g + "/copias");
    return m;
}

// The partition list as the definition front end shows it: per partition its file system,
// letter, sectors and number among the real partitions.
inline std::string PartitionList(const DiskConfig& snapshot) {
    std::string text;
    for (int d = 0; d < snapshot.GetDiskCount(); ++d) {
        const DiskInfo& disk = snapshot.GetDisk(d);
        for (int p = 0; p < disk.GetPartitionCount(); ++p) {
            const PartitionInfo& part = disk.GetPartition(p);
            text += std::to_string(part.GetFileSystemType()) + " " + part.GetDriveLetter() + " " +
                    std::to_string(part.GetSectorCount()) + " " +
                    std::to_string(static_cast<std::int32_t>(part.GetNonFreePartNumber())) + "\n";
        }
    }
    return text;
}

// What both builds show for the machine: FAT C:, NTFS D:, ext2 without a letter, the free end.
inline const char* kPartitionList = "1 C 96327 0\n4 D 96390 1\n9 * 96390 2\n3 * 32130 -1\n";

// The engine's snapshot of the machine, as the start-up takes it.
inline void TakeSnapshot(const std::string& program) {
    tabletest::Engine engine({program});
    ASSERT_EQ(enStartEngine(0), 0u);
    ASSERT_TRUE(TakeDiskSnapshot());
    enStopEngine();
}

// The window's setup over the machine's install folder.
inline CfgEditSetup WindowSetup(WindowSettingsStore& store) {
    CfgEditSetup setup;
    setup.ProductName = "Tempra";
    setup.ProductShortName = "Tempra";
    setup.SuiteShortName = "Vantrel";
    setup.SettingsKey = "Software\\Pruebas\\Tempra";
    setup.SelectPartitionsKey = setup.SettingsKey + "\\Select Partitions";
    setup.InstallPath = "C:\\Archivos de programa\\x\\";
    setup.UserSettings = &store;
    return setup;
}

} // namespace e2etest
