#pragma once
// What the engine asks of the NTFS, HPFS, ext2 and Linux swap file systems: labels, usage
// estimates and attribute conversions. Each file system defines its calls in its own folder;
// one that is not built yet answers kJtNotAvailable from its seam file and leaves the outputs
// cleared.

#include "engine/services/NotAvailable.h"

#include <cstdint>

struct PARTITION_INFO;

std::uint32_t hpfsGetPartitionLabel(PARTITION_INFO* pi, char* buffer, std::uint32_t size);
std::uint32_t ntfsGetPartitionLabel(PARTITION_INFO* pi, char16_t* buffer, std::uint32_t sizeBytes);
std::uint32_t ext2GetPartitionLabel(PARTITION_INFO* pi, char* buffer, std::uint32_t size);
std::uint32_t lswapGetPartitionLabel(PARTITION_INFO* pi, char* buffer, std::uint32_t size);
std::uint32_t ntfsEstimateFilesAndFreeSects(PARTITION_INFO* pi, std::uint32_t* freeSectors,
                                            std::uint32_t* logFileSectors);
std::uint32_t ext2EstimateFilesAndFreeSects(PARTITION_INFO* pi, std::uint32_t* freeSectors);
std::uint32_t lswapEstimateFilesAndFreeSects(PARTITION_INFO* pi, std::uint32_t* freeSectors);

// NTFS attribute words and engine file attributes.
std::uint32_t NtfsAttrToJtAttr(std::uint32_t ntfs);
std::uint32_t JtAttrToNtfsAttr(std::uint32_t jt);
