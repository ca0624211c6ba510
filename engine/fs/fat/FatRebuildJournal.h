#pragma once
// The rebuild's in-place writes put on the disk under a journal (engine/disk/RebuildJournal.h).

#include "engine/fs/SectorRecorder.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class FAT_FILESYSTEM;

// Runs of sectors (first, count) in clusters that the old layout leaves free.
using FREE_SECTOR_RUNS = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Writes `sectors` in place: first into a journal in `freeRuns` with its header in sector 0,
// then where they belong, sector 0 (the new boot sector) last. Without room for the journal
// the old boot sector loses its signature first, so that no recovery takes it for the layout.
std::uint32_t fatWriteJournaled(FAT_FILESYSTEM* fs,
                                const std::map<std::uint32_t, SECTOR_RECORDER::Sector>& sectors,
                                const FREE_SECTOR_RUNS& freeRuns);
