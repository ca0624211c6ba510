#pragma once
// The engine singletons the disk library reports through, and a profile's disks behind the
// disk-transfer counter, with the disk library open over them for the object's life.

#include "bench/engine/fs/resize/CountingDisks.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/services/EngineError.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/RebootManager.h"
#include "engine/services/ServiceSeams.h"
#include "platform/DiskMedia.h"
#include "platform/EmulatedDisks.h"
#include "platform/MachineProfile.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace resizebench {

class CountedEngine {
public:
    explicit CountedEngine(const std::string& profile) {
        ::setenv("JT_MACHINE", profile.c_str(), 1);
        platform::ReloadMachine();
        RebootMgr = &reboot_;
        ErrorMgr = &errors_;
        g_EngineSwitches = &switches_;
        switches_.SetArguments({"Z:\\PROGRAMS\\TEMPRA9X.EXE"});
        auto counting = std::make_unique<CountingDisks>(std::make_unique<platform::EmulatedDisks>(
            std::make_shared<platform::HostMediaSource>()));
        counting_ = counting.get();
        disks_ = std::make_unique<platform::ScopedDisks>(std::move(counting));
        open_ = jtLibOpen() == 0 && jtDiListHead() != nullptr;
    }
    ~CountedEngine() {
        jtLibClose();
        jtLogCloseAll();
        disks_.reset();
        RebootMgr = nullptr;
        ErrorMgr = nullptr;
        g_EngineSwitches = nullptr;
    }
    CountedEngine(const CountedEngine&) = delete;
    CountedEngine& operator=(const CountedEngine&) = delete;

    CountingDisks& Counter() { return *counting_; }
    // The first disk's partition of that start and type; null when none (or no disk library).
    PARTITION_INFO* FindPartition(std::uint64_t start, std::uint8_t type) const {
        if (!open_)
            return nullptr;
        PARTITION_INFO* found = nullptr;
        for (PARTITION_INFO* pi = jtDiListHead()->pFirstPi; pi != nullptr; pi = pi->next) {
            if (pi->StartSect == start && pi->ucType == type)
                found = pi;
        }
        return found;
    }

private:
    REBOOT_MANAGER reboot_;
    JTERRORMGR errors_{0xFFFFFFFFu, 128, 0xFFFFFFFFu};
    ENGINE_SWITCHES switches_;
    CountingDisks* counting_ = nullptr;
    std::unique_ptr<platform::ScopedDisks> disks_;
    bool open_ = false;
};

} // namespace resizebench
