#pragma once
// What the engine core asks of the NetWare file system. Served only while the engine globals'
// NetWare bit is set; until the file system is built every request answers
// kNetwareNotAvailable and fills zeros, and there are no NetWare volumes to register.

#include <cstdint>

struct PARTITION_INFO;

inline constexpr std::uint32_t kNetwareNotAvailable = 1;

// Sizes of the header records the engine reads.
inline constexpr std::uint32_t kNwHotfixHeaderSize = 44;
inline constexpr std::uint32_t kNwPartitionDefinitionSize = 128;
inline constexpr std::uint32_t kNwMirrorHeaderSize = 96;
inline constexpr std::uint32_t kNwMirrorMembers = 16;

// The segment list of one NetWare partition (PI::si).
struct NW_SEGMENT_LIST;

std::uint32_t nwRegisterVolumes();
std::uint32_t nwGetHotfixHeader(PARTITION_INFO* pi, std::uint8_t* record, std::uint32_t flags);
std::uint32_t nwGetPartitionDefinition(PARTITION_INFO* pi, std::uint8_t* record);
std::uint32_t nwGetMirrorHeader(PARTITION_INFO* pi, std::uint8_t* record);
std::uint32_t nwBuildSegmentList(PARTITION_INFO* pi, NW_SEGMENT_LIST** list);
void nwFreeSegmentList(NW_SEGMENT_LIST** list);
