// The engine preferences over crafted first tracks: the marked sector is searched (new and old
// marker), an unused sector is chosen and marked when there is none (never on a GPT disk, a
// disk without a valid table, or inside a partition), and the record is read; or the file
// JTDATA.002 serves.
// Input: one byte n, then n bytes of JTDATA.002 (no file when n is 255), then the sectors of
// fuzz/engine/CraftedDisk.h. The seeds come from fuzz/engine/make_seeds.py.

#include "engine/disk/DiskLayer.h"
#include "engine/partitions/EnginePrefs.h"
#include "fuzz/engine/CraftedDisk.h"
#include "fuzz/support/FuzzEnv.h"

#include <cstdio>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string folder = fuzzenv::UseTempDriveC();
    if (!fuzzdisk::EngineGlobalsReady() || size < 1)
        return 0;
    const std::size_t fileBytes = data[0] == 255 ? 0 : std::min<std::size_t>(data[0], size - 1);
    const std::string file = folder + "/JTDATA.002";
    std::remove(file.c_str());
    if (data[0] != 255)
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(data + 1),
                   static_cast<std::streamsize>(fileBytes));
    data += 1 + fileBytes;
    size -= 1 + fileBytes;
    platform::ScopedDisks use(fuzzdisk::CraftedDisk(data, size));
    jtLibOpen();
    ResetPreferencesSearchForTest();
    ENGINE_PREFS prefs;
    for (int pass = 0; pass < 2; ++pass) {
        if (ReadPreferences("C:\\PROGRAM.EXE", &prefs) != 0)
            break;
        if (prefs.state != 2)
            __builtin_trap();
        PrefsAllow64KClusters(&prefs);
        for (std::uint32_t disk = 0; disk < 34; ++disk)
            PrefsDiskFlag(&prefs, disk);
    }
    // A sector the search chose must lie in the first track, never in front of sector 1.
    const std::uint32_t chosen = PreferencesSector();
    if (DI* di = jtDiListHead(); di != nullptr && chosen > 1 && chosen >= di->usSectorsPerTrack)
        __builtin_trap();
    jtLibClose();
    return 0;
}
