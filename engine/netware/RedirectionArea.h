#pragma once
// The hot-fix area in memory: its HOTFIX00 header, the redirection table (one entry per block of
// the area: 0 free, 0xFFFFFFFF system, 0xFFFFFFFE reserved, else the data-area sector whose
// block it replaces) and the error table, each held whole. Lookups walk the run of entries that
// begins at the first redirected one and stop at the first free entry.

#include "engine/netware/NwHotfix.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class STATE_MAP;
class NETWPART_LIMITS;
struct PARTITION_INFO;

inline constexpr std::uint32_t kNwSystemEntry = 0xFFFFFFFF;
inline constexpr std::uint32_t kNwReservedEntry = 0xFFFFFFFE;
inline constexpr std::uint32_t kNwTableFirstOnly = 0x1;
inline constexpr std::uint32_t kNwTableSecondOnly = 0x2;
inline constexpr std::uint32_t kNwMarkRedirected = 0x2;

// Any sector range of a NetWare partition.
class Region {
public:
    virtual ~Region() = default;
    virtual std::uint32_t getStart() const = 0;
    virtual void setStart(std::uint32_t sector) = 0;
    virtual std::uint32_t getSize() const = 0;
    virtual void setSize(std::uint32_t sectors) = 0;
    virtual std::uint32_t getSectorsPerBlock() const = 0;
    virtual PARTITION_INFO* setPi(PARTITION_INFO* pi) = 0;
    virtual PARTITION_INFO* getPi() const = 0;
    virtual std::uint32_t markUsed(STATE_MAP* bitmap, std::uint32_t flags) = 0;

    Region* prev = nullptr;
    Region* next = nullptr;
};

// One of the two tables; the subclasses name which fields of a table-location entry are theirs.
class RedirectionAreaTable {
public:
    virtual ~RedirectionAreaTable() = default;
    // Sizes from the header; 0 or 3 when the memory cannot be had. The memory starts zeroed.
    std::uint32_t Allocate(const std::uint8_t* header);
    void markSectorSystem(std::uint32_t sector) { markSystem(sector / spb_); }
    void markSystem(std::uint32_t block);
    virtual void setEntry(std::uint32_t index, std::uint32_t value);
    bool isFree(std::uint32_t index) const { return getEntry(index) == 0; }
    std::uint32_t getEntry(std::uint32_t index) const;
    // Block by block through the table-location list (flags 0x1 first copies only, 0x2 second
    // only); a first copy that cannot be read is read from its second. Table sectors must lie
    // inside the area (1401).
    std::uint32_t read(NwSectorIo& io, const std::uint8_t* header, std::uint32_t flags,
                       std::uint32_t base);
    // A second-copy error ends the write only with flag 0x2; otherwise it is returned at the end.
    std::uint32_t write(NwSectorIo& io, const std::uint8_t* header, std::uint32_t flags,
                        std::uint32_t base) const;
    void copyRedirected(const RedirectionAreaTable& other);
    void markSystemBlocks(const std::uint8_t* header);
    // Into an index map of getNumEntries() entries: 0xFFFFFFFE at each system block.
    void markSystemBlocksIn(const std::uint8_t* header, std::uint32_t* map) const;
    // 1 when the stored second copies equal the table, 0 when not, or a read error.
    std::uint32_t compareWithSecondCopies(NwSectorIo& io, const std::uint8_t* header,
                                          std::uint32_t base, bool* equal) const;
    virtual std::uint32_t tableSector(const NwTableLocation& loc) const = 0;
    virtual std::uint32_t secondSector(const NwTableLocation& loc) const = 0;
    virtual void clearEntry(std::uint32_t index) { setEntry(index, 0); }

    std::uint32_t getNumEntries() const { return entries_; }
    std::uint32_t getSectorsPerBlock() const { return spb_; }
    std::uint32_t getTableSize() const { return static_cast<std::uint32_t>(table_.size()); }

protected:
    template <typename F> void forEachSystemBlock(const std::uint8_t* header, F mark) const;
    std::vector<std::uint8_t> table_;
    std::uint32_t spb_ = 8;
    std::uint32_t entries_ = 0;
};

class ErrorTable;

class RedirectTable final : public RedirectionAreaTable {
public:
    void setEntry(std::uint32_t index, std::uint32_t value) override;
    std::uint32_t tableSector(const NwTableLocation& loc) const override { return loc.sector[0]; }
    std::uint32_t secondSector(const NwTableLocation& loc) const override { return loc.sector[2]; }
    std::uint32_t systemBlocks();
    std::uint32_t redirectedBlocks();
    std::uint32_t freeBlocks();
    std::uint32_t firstScanIndex();
    // Calls visit(index, value) for each redirected entry of the scan.
    template <typename F> void forEachRedirected(F visit);

    // Move planners (maps of getNumEntries() entries, zeroed by the caller): 0, 712 or 1431.
    std::uint32_t planEvacuation(std::uint32_t* map, std::uint32_t firstIndex,
                                 std::uint32_t lastIndex);
    std::uint32_t planSystemRelocation(const std::uint8_t* newHeader, std::uint32_t* map,
                                       std::uint32_t entryCount);
    void reserveFreeIn(std::uint32_t firstIndex, std::uint32_t lastIndex);
    void releaseReservedIn(std::uint32_t firstIndex, std::uint32_t lastIndex);
    // Entry updates for data-area sectors that disappear or appear; true when anything changed.
    bool removeDataRange(std::uint32_t first, std::uint32_t count, ErrorTable& errors);
    bool insertDataRange(std::uint32_t first, std::uint32_t count);

private:
    void recount();
    bool dirty_ = true;
    std::uint32_t system_ = 0, redirected_ = 0, free_ = 0, firstScan_ = 0;
};

class ErrorTable final : public RedirectionAreaTable {
public:
    std::uint32_t tableSector(const NwTableLocation& loc) const override { return loc.sector[1]; }
    std::uint32_t secondSector(const NwTableLocation& loc) const override { return loc.sector[3]; }
};

class RedirectionArea final : public Region {
public:
    // io, when given, serves every sector instead of a handle on pi (tests, fuzzers).
    RedirectionArea(PARTITION_INFO* pi, std::uint32_t start, NwSectorIo* io = nullptr);
    RedirectionArea(const RedirectionArea& other);
    RedirectionArea& operator=(const RedirectionArea&) = delete;
    ~RedirectionArea() override;

    std::uint32_t getStart() const override { return start_; }
    void setStart(std::uint32_t sector) override { start_ = sector; }
    std::uint32_t getSize() const override { return getRedirectionAreaSize(); }
    void setSize(std::uint32_t sectors) override { nwPut32(header_.data() + kHfAreaSize, sectors); }
    std::uint32_t getSectorsPerBlock() const override { return header_[kHfSpb]; }
    PARTITION_INFO* setPi(PARTITION_INFO* pi) override;
    PARTITION_INFO* getPi() const override { return pi_; }
    // Sets spb bits per system block (and with 0x2 per redirected or reserved block); asserts
    // the bitmap covers the table.
    std::uint32_t markUsed(STATE_MAP* bitmap, std::uint32_t flags) override;

    // 0, a read error, or 1401 when no usable HOTFIX00 copy is found.
    std::uint32_t load();
    std::uint32_t writeHeader();
    std::uint32_t loadRedirectTable();
    std::uint32_t loadErrorTable();
    std::uint32_t getRedirectTable(RedirectTable** out);
    std::uint32_t getUsedBlockCount(std::uint32_t* n);
    std::uint32_t getRedirectedBlockCount(std::uint32_t* n);
    std::uint32_t countRedirectedIn(std::uint32_t* n, std::uint32_t first, std::uint32_t count);
    std::uint32_t clearRedirectedHomes(STATE_MAP* bitmap);
    std::uint32_t clearRedirectedInRange(std::uint32_t first, std::uint32_t count,
                                         STATE_MAP* bitmap);
    std::uint32_t freeEntry(std::uint32_t index);
    bool findRedirected(std::uint32_t* first, std::uint32_t sector, std::uint32_t count);
    std::uint32_t getRedirectedSector(std::uint32_t sector);
    std::uint32_t getRedirectedRunLength(std::uint32_t sector);

    std::uint32_t sectorToBlock(std::uint32_t s) const { return s / getSectorsPerBlock(); }
    std::uint32_t blockToSector(std::uint32_t b) const { return b * getSectorsPerBlock(); }
    std::uint32_t getBytesPerBlock() const { return getSectorsPerBlock() * kNwSectorSize; }
    std::uint32_t getRedirectionAreaSize() const { return nwGet32(header_.data() + kHfAreaSize); }
    std::uint32_t getDataAreaSize() const { return nwGet32(header_.data() + kHfDataSize); }
    void setDataAreaSize(std::uint32_t n) { nwPut32(header_.data() + kHfDataSize, n); }
    std::uint32_t getPartitionId() const { return partitionId_; }
    void setPartitionId(std::uint32_t id);
    const std::uint8_t* header() const { return header_.data(); }

    // Maintenance: each writes what it changed before it returns.
    // To the hot-fix size of the limits: 0, 3, 1431, 1466 or an io error.
    std::uint32_t resize(const NETWPART_LIMITS& limits);
    // The highest redirected blocks move down into the lowest free ones.
    std::uint32_t compact();
    std::uint32_t removeRange(std::uint32_t first, std::uint32_t count);
    std::uint32_t insertRange(std::uint32_t first, std::uint32_t count);
    // Redirected blocks whose home lies in first .. last (last 0: the data area's end) are
    // written home (at region's start less first, on region's partition, when given); a home
    // that cannot be read or written keeps its block redirected.
    std::uint32_t writeBack(bool freeAfter, std::uint32_t first, std::uint32_t last,
                            Region* region);
    // map[i] = j moves block i to block j (entries of both tables with it): 0, 3, 2020 or an
    // io error. Every target must be reserved and no target a source.
    std::uint32_t moveEntries(std::uint32_t* indexMap);

private:
    template <typename T> std::uint32_t loadTable(std::unique_ptr<T>& table);
    std::uint32_t withIo(const auto& work);
    std::uint32_t writeTables(NwSectorIo& io);
    std::uint32_t moveBatches(NwSectorIo& io, std::uint32_t* map);
    // The home of a redirected entry as a partition sector, false when it lies past the end.
    bool homeInside(std::uint32_t value) const;

    PARTITION_INFO* pi_;
    NwSectorIo* io_;
    std::array<std::uint8_t, kNwSectorSize> header_{};
    std::uint32_t start_;
    std::uint32_t partitionId_ = 0;
    std::unique_ptr<RedirectTable> redirect_;
    std::unique_ptr<ErrorTable> error_;
};
template <typename F> void RedirectTable::forEachRedirected(F visit) {
    for (std::uint32_t i = firstScanIndex(); i < entries_; ++i) {
        const std::uint32_t v = getEntry(i);
        if (v == 0)
            break;
        if (v != kNwSystemEntry && v != kNwReservedEntry)
            visit(i, v);
    }
}
