#pragma once
// The free-space records of a disk, built by the partition-table reader; the table writer
// removes them before a change and rebuilds them after.

#include <cstdint>

struct DI;

std::uint32_t BuildFreeSpacePis(DI* di);
void RemoveFreeSpacePis(DI* di);
