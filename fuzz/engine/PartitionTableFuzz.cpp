// The partition reader over crafted master and extended boot records written into a disk of the
// scripted disk double, which the disk library then opens and closes.

#include "engine/disk/DiskLayer.h"
#include "fuzz/engine/CraftedDisk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!fuzzdisk::EngineGlobalsReady())
        return 0;
    platform::ScopedDisks use(fuzzdisk::CraftedDisk(data, size));
    jtLibOpen();
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next)
        fuzzdisk::CheckListOrder(di);
    jtLibClose();
    return 0;
}
