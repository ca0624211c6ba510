// The NetWare requests of a program built without NetWare: each answers "not available".

#include "engine/fs/FileSystem.h"
#include "engine/fs/FileSystemCreators.h"
#include "engine/netware/NetwareServices.h"
#include "engine/support/DbgPrint.h"

#include <cstring>

// No NetWare partition is served, so none has a volume to register.
std::uint32_t nwRegisterVolumes() {
    // Answers success, since having nothing to register is no failure.
    return 0;
}

// Empty because nwRegisterVolumes keeps no list.
void nwFreeVolumeList() {}

// A given record must have room for kNwHotfixHeaderSize bytes. It is zeroed so that a caller
// reading it despite the error finds no stale header.
std::uint32_t nwGetHotfixHeader(PARTITION_INFO* /*pi*/, std::uint8_t* record,
                                std::uint32_t /*base*/) {
    if (record != nullptr)
        std::memset(record, 0, kNwHotfixHeaderSize);
    DbgPrint("nwGetHotfixHeader: NetWare not available\n");
    return kJtNotAvailable;
}

// Zeroes kNwPartitionDefinitionSize bytes, so the record must be at least that long. A null record
// is accepted.
std::uint32_t nwGetPartitionDefinition(PARTITION_INFO* /*pi*/, std::uint8_t* record) {
    if (record != nullptr)
        std::memset(record, 0, kNwPartitionDefinitionSize);
    DbgPrint("nwGetPartitionDefinition: NetWare not available\n");
    return kJtNotAvailable;
}

std::uint32_t nwGetMirrorHeader(PARTITION_INFO* /*pi*/, std::uint8_t* record) {
    if (record != nullptr)
        std::memset(record, 0, kNwMirrorHeaderSize);
    DbgPrint("nwGetMirrorHeader: NetWare not available\n");
    return kJtNotAvailable;
}

// The null list can be handed to nwFreeSegmentList like a real one.
std::uint32_t nwBuildSegmentList(PARTITION_INFO* /*pi*/, NetW_Segment** list) {
    if (list != nullptr)
        *list = nullptr;
    DbgPrint("nwBuildSegmentList: NetWare not available\n");
    return kJtNotAvailable;
}

// Nothing is ever built, so there is nothing to free.
void nwFreeSegmentList(NetW_Segment** list) {
    if (list != nullptr)
        *list = nullptr;
}

std::uint32_t nwEstimateUsage(PARTITION_INFO* /*pi*/) {
    DbgPrint("nwEstimateUsage: NetWare not available\n");
    return kJtNotAvailable;
}

// Both pointers are required, as they are written without a null test.
std::uint32_t nwCapabilityFacts(PARTITION_INFO* /*pi*/, bool* hasRedirectionArea, bool* needsFix) {
    *hasRedirectionArea = false;
    *needsFix = false;
    return kJtNotAvailable;
}

// The output is set to null along with the error, so the caller has no limits object to release.
std::uint32_t nwNewResizeLimits(PARTITION_INFO* /*pi*/, PARTITION_LIMITS** out) {
    if (out != nullptr)
        *out = nullptr;
    DbgPrint("nwNewResizeLimits: NetWare not available\n");
    return kJtNotAvailable;
}

// The four outputs are required. Their zeros are no real limits; the result tells the caller to
// disregard them.
std::uint32_t nwGetResizeLimits(PARTITION_INFO* /*pi*/, std::uint32_t* minSize,
                                std::uint32_t* maxSize, std::uint32_t* minStart,
                                std::uint32_t* maxStart) {
    *minSize = *maxSize = *minStart = *maxStart = 0;
    return kJtNotAvailable;
}

// Leaves the caller with a null file system, so there is nothing to close after the error.
std::uint32_t NewNetwareVolume(PARTITION_INFO*, FILESYSTEM** out) {
    if (out != nullptr)
        *out = nullptr;
    DbgPrint("OpenFileSystem: NETWPART_VOLUME not available\n");
    return kJtNotAvailable;
}
