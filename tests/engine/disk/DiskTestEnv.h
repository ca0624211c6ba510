#pragma once
// What the disk tests share: the engine singletons the disk library reports through, switches
// given on a command line, stand-ins for the partition-table pieces built elsewhere, and a
// scripted disk double or the profile's emulation installed as the machine's devices.

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskLibrary.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskSeams.h"
#include "engine/services/EngineError.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/RebootManager.h"
#include "engine/services/ServiceSeams.h"
#include "platform/DiskDouble.h"
#include "tests/engine/services/ScriptedBridge.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace disktest {

class EngineEnv {
public:
    EngineEnv() {
        RebootMgr = &reboot;
        ErrorMgr = &errors;
        g_EngineSwitches = &switches;
        switches.SetArguments({"Z:\\PROGRAMS\\TEMPRA9X.EXE"});
        // The table walk and its neighbours are other pieces: here they find nothing and
        // decide kinds by type alone.
        diskseam::UseEmptyStandIns();
        diskseam::Test().fsKindByType = [](PARTITION_INFO* pi) {
            switch (pi->ucType) {
            case 0x05:
            case 0x0F:
            case 0x85:
                pi->ucFsKind = pi->ulTableSect ? FSK_LINK : FSK_EXTENDED;
                if (!pi->ulTableSect)
                    pi->pDi->pExtendedPi = pi;
                break;
            case 0x06:
            case 0x0E:
            case 0x16:
                pi->ucFsKind = FSK_FAT;
                break;
            case 0x0B:
            case 0x0C:
                pi->ucFsKind = FSK_FAT32;
                break;
            default:
                break;
            }
            return 0u;
        };
        ResetCdromMarkForTest();
    }
    ~EngineEnv() {
        jtLibClose();
        jtLogCloseAll();
        diskseam::Test() = diskseam::StandIns{};
        seam::TestClearPartitions();
        jtSetImageReadCallback(nullptr);
        RebootMgr = nullptr;
        ErrorMgr = nullptr;
        g_EngineSwitches = nullptr;
    }
    // For tests of the pieces above the disk library: the partition-table reader and its
    // neighbours run for real instead of the stand-ins.
    void UseRealReader() { diskseam::Test() = diskseam::StandIns{}; }

    EngineEnv(const EngineEnv&) = delete;
    EngineEnv& operator=(const EngineEnv&) = delete;

    void Give(std::vector<std::string> args) {
        args.insert(args.begin(), "Z:\\PROGRAMS\\TEMPRA9X.EXE");
        switches.SetArguments(args);
    }

    REBOOT_MANAGER reboot;
    JTERRORMGR errors{0xFFFFFFFFu, 128, 0xFFFFFFFFu};
    ENGINE_SWITCHES switches;
    jttest::ScriptedBridge bridge;
};

// The disk double as the machine's devices for a test.
struct Double {
    Double() {
        auto owned = std::make_unique<platform::DiskDouble>();
        disks = owned.get();
        disks->SetFamily(platform::Family::Win9x, "4.10");
        scoped = std::make_unique<platform::ScopedDisks>(std::move(owned));
    }
    platform::DiskDouble* disks;
    std::unique_ptr<platform::ScopedDisks> scoped;
};

inline DI* DiskAt(unsigned position) {
    DI* di = jtDiListHead();
    while (di && position--)
        di = di->next;
    return di;
}

} // namespace disktest
