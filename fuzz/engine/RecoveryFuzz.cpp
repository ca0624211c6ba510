// The recovery of interrupted operations over crafted disks: a partition of the marker type
// 0x3C whose FAT copies carry recovery markers (FAT copy, root moved into a chain, alignment
// move with its marker sector) is found when the disk library reads the tables, and the
// recovery runs with the user answering Yes (or No, by bit 17 of the first sector's number).
// Input: the sectors of fuzz/engine/CraftedDisk.h. The seeds come from
// fuzz/engine/make_seeds.py (tables by sfdisk, volumes by mkfs.fat and mcopy).

#include "engine/disk/DiskLayer.h"
#include "engine/partitions/Recovery.h"
#include "engine/services/UiBridge.h"
#include "fuzz/engine/CraftedDisk.h"

namespace {

struct AnsweringBridge final : UIBRIDGE {
    std::uint32_t answer = ANSWER_YES;
    std::uint32_t UserMessageBox(const char*, std::uint32_t, const char*, std::uint32_t) override {
        return answer;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!fuzzdisk::EngineGlobalsReady())
        return 0;
    static AnsweringBridge bridge;
    std::uint32_t seed = 0;
    platform::ScopedDisks use(fuzzdisk::CraftedDisk(data, size, &seed));
    bridge.answer = seed & 0x20000 ? ANSWER_NO : ANSWER_YES;
    UIBRIDGE* before = EngineUIBridge;
    EngineUIBridge = &bridge;
    jtLibOpen();
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next)
        fuzzdisk::CheckListOrder(di);
    jtLibClose();
    EngineUIBridge = before;
    if (size >= 12) {
        const int bits[] = {12, 16, 32};
        FormerTypeFromMarker(data + 4, bits[seed % 3]);
    }
    return 0;
}
