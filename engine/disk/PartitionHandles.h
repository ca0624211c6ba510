#pragma once
// The eight partition handles both builds share; each build reads and writes through them with
// its own jtLogRead and jtLogWrite.

#include <cstdint>

struct PARTITION_INFO;

// 56 with the log line "<name> - Sector out of range: ..." when the request ends beyond the
// partition's NumSects; otherwise 0.
std::uint32_t jtLogCheckRange(const char* name, const PARTITION_INFO* pi, std::uint32_t sector,
                              std::uint32_t count);
// A partition's sectors within its range through phyRead and phyWrite: 0, 56 or their failure.
std::uint32_t jtLogReadRange(PARTITION_INFO* pi, std::uint32_t sector, void* buffer,
                             std::uint32_t count);
std::uint32_t jtLogWriteRange(PARTITION_INFO* pi, std::uint32_t sector, const void* buffer,
                              std::uint32_t count);
