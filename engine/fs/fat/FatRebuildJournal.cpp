/*
 * Puts a set of sectors on the disk so that an interruption can be recovered from. The contents go
 * first into free sectors, then an index that maps each target to its copy, then a header into
 * sector 0, and only then are the targets rewritten. This order is the guarantee: the header is
 * issued after all it refers to, and it stays in sector 0 until the new boot sector replaces it as
 * the last write. Journal sectors are chosen outside the targets, so the in-place phase cannot
 * destroy the copies it may still need.
 */
#include "engine/fs/fat/FatRebuildJournal.h"

#include "engine/disk/LittleEndian.h"
#include "engine/disk/RebuildJournal.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr std::uint32_t kNoRoomForJournal = 2008;

using Sector = SECTOR_RECORDER::Sector;
using SectorMap = std::map<std::uint32_t, Sector>;

// Writes the sectors of `items` (sector, data) in runs of adjacent sectors.
template <typename Items> std::uint32_t WriteRuns(FAT_FILESYSTEM* fs, const Items& items) {
    // Collects adjacent sectors up to 128 of them (64 KiB) per write. Sectors 10, 11, 12 and 20
    // become a write of three at 10 and one of one at 20. Items in another order are still written
    // correctly, but in more pieces.
    std::vector<std::uint8_t> run;
    std::uint32_t first = 0, next = 0;
    auto flush = [&]() -> std::uint32_t {
        if (run.empty())
            return 0;
        const std::uint32_t count = static_cast<std::uint32_t>(run.size() / 512);
        std::uint32_t r = fs->WriteSectors(run.data(), first, count);
        run.clear();
        return r;
    };
    for (const auto& [sector, data] : items) {
        if (run.empty() || sector != next || run.size() >= 128 * 512) {
            if (std::uint32_t r = flush())
                return r;
            first = sector;
        }
        run.insert(run.end(), data->begin(), data->end());
        next = sector + 1;
    }
    return flush();
}

bool IsZero(const Sector& s) {
    return std::all_of(s.begin(), s.end(), [](std::uint8_t b) { return b == 0; });
}

// Everything but sector 0, then sector 0.
std::uint32_t WriteInPlace(FAT_FILESYSTEM* fs, const SectorMap& sectors) {
    std::vector<std::pair<std::uint32_t, const Sector*>> rest;
    const Sector* boot = nullptr;
    for (const auto& [sector, data] : sectors) {
        if (sector == 0)
            boot = &data;
        else
            rest.push_back({sector, &data});
    }
    // A failure here returns before sector 0 is touched, so the journal header written earlier is
    // still in place. A map without sector 0 ends after this step.
    if (std::uint32_t r = WriteRuns(fs, rest))
        return r;
    return boot != nullptr ? fs->WriteSectors(boot->data(), 0, 1) : 0;
}

// The journal's places, or false when it does not fit.
bool PlaceJournal(const SectorMap& sectors, const FREE_SECTOR_RUNS& freeRuns,
                  std::uint32_t indexSectors, std::uint32_t dataSectors, std::uint32_t* indexFirst,
                  std::vector<std::uint32_t>* data) {
    // A journal sector that is also a target would be overwritten during the in-place phase, and
    // sector 0 is kept for the header.
    auto usable = [&](std::uint32_t s) { return s != 0 && sectors.count(s) == 0; };
    bool haveIndex = false;
    for (const auto& [first, count] : freeRuns) {
        std::uint32_t stretch = 0;
        // Comparing the distance rather than first + count avoids a 32-bit overflow of the sum.
        for (std::uint32_t s = first; s - first < count; ++s) {
            // The index needs consecutive usable sectors inside one run, while data sectors may be
            // scattered. For two index sectors in run (100, 6) with 101 a target, the stretch goes
            // 1, 0, 1, 2 and the index starts at 102; data is taken from 104 on. Sectors passed
            // before the index is found are not used for data.
            if (!haveIndex) {
                stretch = usable(s) ? stretch + 1 : 0;
                if (stretch == indexSectors) {
                    *indexFirst = s + 1 - indexSectors;
                    haveIndex = true;
                }
                continue;
            }
            if (data->size() == dataSectors)
                return true;
            if (usable(s))
                data->push_back(s);
        }
    }
    return haveIndex && data->size() == dataSectors;
}

} // namespace

std::uint32_t fatWriteJournaled(FAT_FILESYSTEM* fs, const SectorMap& sectors,
                                const FREE_SECTOR_RUNS& freeRuns) {
    using namespace rebuildjournal;
    try {
        // Sectors of equal contents share one journal sector; zeros take none.
        std::map<Sector, std::uint32_t> distinct;
        std::vector<const Sector*> order;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> index; // target, distinct or kZero
        for (const auto& [sector, data] : sectors) {
            if (IsZero(data)) {
                index.push_back({sector, kZero});
                continue;
            }
            // The map's keys are the contents themselves, and map nodes do not move on insertion,
            // so the pointers kept in order stay valid as more are added.
            auto [at, fresh] = distinct.emplace(data, static_cast<std::uint32_t>(order.size()));
            if (fresh)
                order.push_back(&at->first);
            index.push_back({sector, at->second});
        }
        const std::uint32_t entries = static_cast<std::uint32_t>(index.size());
        const std::uint32_t indexSectors = (entries + kEntriesPerSector - 1) / kEntriesPerSector;
        std::uint32_t indexFirst = 0;
        std::vector<std::uint32_t> places;
        if (entries == 0 || entries > kMaxEntries ||
            !PlaceJournal(sectors, freeRuns, indexSectors, static_cast<std::uint32_t>(order.size()),
                          &indexFirst, &places)) {
            DbgPrint("MigrateGeometry: no room for the rebuild's journal\n");
            return entries == 0 ? 0 : kNoRoomForJournal;
        }
        DbgPrint("MigrateGeometry: journal of %u sectors, index at %u, data at %u\n",
                 static_cast<unsigned>(entries), static_cast<unsigned>(indexFirst),
                 static_cast<unsigned>(places.empty() ? 0 : places.front()));
        // The data, in index order for the checksum.
        std::vector<std::pair<std::uint32_t, const Sector*>> data;
        for (std::size_t i = 0; i < order.size(); ++i)
            data.push_back({places[i], order[i]});
        // Ascending places let WriteRuns merge neighbours whatever the order of the free runs.
        std::sort(data.begin(), data.end());
        if (std::uint32_t r = WriteRuns(fs, data))
            return r;
        // Zero filling gives the unused tail of the last index sector a defined value, which
        // matters because the index checksum covers whole sectors.
        std::vector<std::uint8_t> indexBytes(std::size_t{indexSectors} * 512, 0);
        std::uint32_t dataCrc = 0;
        for (std::size_t i = 0; i < index.size(); ++i) {
            const std::uint32_t source = index[i].second == kZero ? kZero : places[index[i].second];
            LePut32(indexBytes.data() + i * 8, index[i].first);
            LePut32(indexBytes.data() + i * 8 + 4, source);
            // The checksum runs over the entries, not the stored sectors: targets with contents A,
            // B, A add A twice although it is stored once. Zero entries add nothing.
            if (source != kZero)
                dataCrc = Crc32(dataCrc, order[index[i].second]->data(), 512);
        }
        if (std::uint32_t r = fs->WriteSectors(indexBytes.data(), indexFirst, indexSectors))
            return r;
        Sector header{};
        std::memcpy(header.data(), kMagic, sizeof kMagic);
        LePut32(header.data() + 8, entries);
        LePut32(header.data() + 12, indexFirst);
        LePut32(header.data() + 16, indexSectors);
        LePut32(header.data() + 20, Crc32(0, indexBytes.data(), indexBytes.size()));
        LePut32(header.data() + 24, dataCrc);
        // Covers the 28 bytes before it, so it must come after the other fields are set; the copy
        // below then includes it.
        LePut32(header.data() + 28, Crc32(0, header.data(), 28));
        std::memcpy(header.data() + kHeaderCopyOffset, header.data(), 32);
        if (std::uint32_t r = fs->WriteSectors(header.data(), 0, 1))
            return r;
        return WriteInPlace(fs, sectors);
    } catch (const std::bad_alloc&) {
        // Memory can also run out during the in-place phase, so this code does not mean that the
        // disk is unchanged.
        return 3;
    }
}

std::uint64_t fatJournalSectorsNeeded(std::uint64_t fats, std::uint64_t fatSectors,
                                      std::uint64_t otherSectors, std::uint64_t* entries) {
    using namespace rebuildjournal;
    // Copies of a FAT are equal but for their first sector; zeros would take no data sector.
    const std::uint64_t all = fats * fatSectors + otherSectors + 1;
    // One whole FAT, one more first sector when there are several copies, the other sectors and
    // the boot sector. Two FATs of 100 sectors with 50 others give 251 entries but at most 152
    // data sectors.
    const std::uint64_t data = fatSectors + (fats > 1 ? 1 : 0) + otherSectors + 1;
    if (entries != nullptr)
        *entries = all;
    return (all + kEntriesPerSector - 1) / kEntriesPerSector + data;
}
