/*
 * Answers the engine's NetWare requests without touching a disk. The header requests and the
 * segment list ignore the partition, clear the output they are given, log a line and return
 * kNetwareNotAvailable, so a caller that goes on regardless reads zeros or a null list instead of
 * stale memory. Opening a volume fails in the same manner but with FS_NOT_SUPPORTED. No state is
 * kept, so the calls may come in any order.
 */
#include "engine/fs/FileSystem.h"
#include "engine/fs/FileSystemCreators.h"
#include "engine/netware/NetwareServices.h"
#include "engine/support/DbgPrint.h"

#include <cstring>

// No NetWare partition is served, so none has a volume to register.
std::uint32_t nwRegisterVolumes() {
    // Success rather than an error: having nothing to register must not look like a failure to the
    // caller.
    return 0;
}

std::uint32_t nwGetHotfixHeader(PARTITION_INFO* /*pi*/, std::uint8_t* record,
                                std::uint32_t /*flags*/) {
    if (record != nullptr)
        std::memset(record, 0, kNwHotfixHeaderSize);
    DbgPrint("nwGetHotfixHeader: NetWare not available\n");
    return kNetwareNotAvailable;
}

std::uint32_t nwGetPartitionDefinition(PARTITION_INFO* /*pi*/, std::uint8_t* record) {
    if (record != nullptr)
        std::memset(record, 0, kNwPartitionDefinitionSize);
    DbgPrint("nwGetPartitionDefinition: NetWare not available\n");
    return kNetwareNotAvailable;
}

std::uint32_t nwGetMirrorHeader(PARTITION_INFO* /*pi*/, std::uint8_t* record) {
    if (record != nullptr)
        std::memset(record, 0, kNwMirrorHeaderSize);
    DbgPrint("nwGetMirrorHeader: NetWare not available\n");
    return kNetwareNotAvailable;
}

std::uint32_t nwBuildSegmentList(PARTITION_INFO* /*pi*/, NW_SEGMENT_LIST** list) {
    if (list != nullptr)
        *list = nullptr;
    DbgPrint("nwBuildSegmentList: NetWare not available\n");
    return kNetwareNotAvailable;
}

// Nothing is ever built, so there is nothing to free.
void nwFreeSegmentList(NW_SEGMENT_LIST** list) {
    if (list != nullptr)
        *list = nullptr;
}

std::uint32_t NewNetwareVolume(PARTITION_INFO*, FILESYSTEM** out) {
    if (out != nullptr)
        *out = nullptr;
    DbgPrint("OpenFileSystem: NETWPART_VOLUME not available\n");
    return FS_NOT_SUPPORTED;
}
