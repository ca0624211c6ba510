#pragma once
// An engine over a machine profile of image disks: the globals, a program path in C:, start and
// stop, and a look at the disk list.

#include "engine/Engine.h"
#include "engine/disk/DiskRecords.h"
#include "engine/partitions/EnginePrefs.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/ServiceSeams.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "platform/Clock.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tabletest {

struct ProfileDisk {
    std::string path;
    bool writable = true;
};

// A [disk] per image; C: is a folder that maps to the first partition start of disk 0 when
// cPartition is given.
inline std::string ProfileText(const std::vector<ProfileDisk>& disks, const std::string& cFolder,
                               std::string cPartition = "0 63") {
    std::string text = "[machine]\nfamily = 9x\nwindows = C:\\WINDOWS\n";
    for (std::size_t i = 0; i < disks.size(); ++i)
        text += "[disk" + std::to_string(i) + "]\npath = " + disks[i].path +
                "\nwritable = " + (disks[i].writable ? "yes" : "no") + "\n";
    text += "[drive C]\nfolder = " + cFolder + "\ntype = fixed\n";
    if (!cPartition.empty())
        text += "partition = " + cPartition + "\n";
    return text;
}

// The engine globals for one test, freed at the end.
class Engine {
public:
    explicit Engine(std::vector<std::string> args = {"C:\\JT\\TEMPRA9X.EXE"}) {
        ResetPreferencesSearchForTest();
        EXPECT_EQ(InitEngineGlobals(EngineResourceData, EngineResourceSize, CP_KIND_WIN, 2, 0), 0u);
        if (!args.empty())
            g_EngineSwitches->SetArguments(args);
    }
    ~Engine() {
        enStopEngine();
        FreeEngineGlobals();
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
};

// Trace lines name the source line; a golden log should not change when code moves.
inline std::string WithoutSourceLines(const std::string& text) {
    std::string out;
    std::size_t at = 0;
    while (true) {
        std::size_t hit = text.find("  Line:", at);
        if (hit == std::string::npos)
            break;
        out += text.substr(at, hit - at);
        at = hit + 7;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
    }
    return out + text.substr(at);
}

inline std::vector<PARTITION_INFO*> Pis(DI* di) {
    std::vector<PARTITION_INFO*> out;
    for (PARTITION_INFO* pi = di ? di->pFirstPi : nullptr; pi != nullptr; pi = pi->next)
        out.push_back(pi);
    return out;
}

} // namespace tabletest
