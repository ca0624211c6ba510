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
// nothing is written and the answer is 2008: no sector is rewritten without a way back.
std::uint32_t fatWriteJournaled(FAT_FILESYSTEM* fs,
                                const std::map<std::uint32_t, SECTOR_RECORDER::Sector>& sectors,
                                const FREE_SECTOR_RUNS& freeRuns);

// The most a rebuild's journal can take, in sectors (index and data), when the rebuild writes
// FATs of `fatSectors` each (`fats` copies), `otherSectors` directory, root and reserved
// sectors besides, and the boot sector. `entries` receives the most index entries it can have,
// which the journal's format caps.
std::uint64_t fatJournalSectorsNeeded(std::uint64_t fats, std::uint64_t fatSectors,
                                      std::uint64_t otherSectors, std::uint64_t* entries);
