/*
 * Walks a disk's partition tables through a caller's sector reader into one flat list of entries,
 * then turns that list into the byte image that a drive-layout request returns. DecodeDriveLayout
 * takes sector 0 first and follows the links of the extended partition from there, adding four
 * entries for each table it accepts. EncodeDriveLayout passes the entries through
 * ToPartitionInformation and copies the records behind a fixed header. No state is kept between
 * calls.
 */
#include "platform/DriveLayout.h"

#include <array>
#include <cstring>
#include <set>

namespace platform {
namespace {

std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

bool HasSignature(const std::uint8_t* sector) {
    return sector[510] == 0x55 && sector[511] == 0xAA;
}

struct RawEntry {
    std::uint8_t boot;
    std::uint8_t type;
    std::uint32_t start;
    std::uint32_t size;
};

RawEntry EntryAt(const std::uint8_t* sector, int i) {
    // Entries are 16 bytes from byte 446 on, so entry 3 starts at 494 and ends at 510, right
    // before the signature bytes.
    const std::uint8_t* e = sector + 446 + 16 * i;
    return RawEntry{e[0], e[4], Le32(e + 8), Le32(e + 12)};
}

} // namespace

bool IsContainerPartitionType(std::uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

bool IsRecognizedPartitionType(std::uint8_t type) {
    // The high bit marks a member of a fault-tolerant set; the member keeps its base type.
    switch (type & 0x7F) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x07:
    case 0x0B:
    case 0x0C:
    case 0x0E:
        return true;
    default:
        return false;
    }
}

bool DecodeDriveLayout(const SectorReader& read, std::uint64_t diskSectors, DriveLayout* layout) {
    *layout = DriveLayout{};
    std::array<std::uint8_t, 512> sector{};
    if (!read(0, sector.data()))
        return false;
    // Taken before the signature check: a sector without 0x55 0xAA still gives this value, with no
    // entries and a true result.
    layout->signature = Le32(sector.data() + 440);
    if (!HasSignature(sector.data()))
        return true;

    std::uint32_t number = 0;
    // Empty entries are stored too, which keeps the list at four per table. Numbers go to
    // non-empty, non-container entries in the order met: with types 0x07, 0x05, 0, 0 in sector 0,
    // the first gets 1 and the first logical partition gets 2.
    auto add = [&](const RawEntry& raw, std::uint64_t base, std::uint64_t table) {
        LayoutEntry e;
        e.type = raw.type;
        e.bootIndicator = raw.boot;
        e.tableSector = table;
        if (raw.type != 0) {
            e.startSector = base + raw.start;
            e.sectors = raw.size;
            e.hiddenSectors = raw.start;
            e.container = IsContainerPartitionType(raw.type);
            e.recognized = !e.container && IsRecognizedPartitionType(raw.type);
            if (!e.container)
                e.partitionNumber = ++number;
        }
        layout->entries.push_back(e);
    };

    std::uint64_t extended = 0;
    for (int i = 0; i < 4; ++i) {
        RawEntry raw = EntryAt(sector.data(), i);
        add(raw, 0, 0);
        // The first container with a nonzero start becomes the base of all links; another one in
        // this table is listed but not followed.
        if (extended == 0 && IsContainerPartitionType(raw.type) && raw.start != 0)
            extended = raw.start;
    }

    // Logical entries are relative to their own table, links to the start of the extended
    // partition. A visited set and a table count bound the walk whatever the links say.
    std::set<std::uint64_t> visited{0};
    std::uint64_t next = extended;
    unsigned tables = 1;
    while (next != 0) {
        // The count includes sector 0, so 156 tables give at most 624 entries. A stop here sets
        // truncated, while an unreadable or unsigned table below ends the chain without it.
        if (tables >= MaxLayoutTables || next >= diskSectors || !visited.insert(next).second) {
            layout->truncated = true;
            break;
        }
        if (!read(next, sector.data()) || !HasSignature(sector.data()))
            break;
        ++tables;
        std::uint64_t link = 0;
        for (int i = 0; i < 4; ++i) {
            RawEntry raw = EntryAt(sector.data(), i);
            bool container = IsContainerPartitionType(raw.type);
            // With the extended partition at 1000 and this table at 3000, a partition with start
            // 63 lies at 3063, but a link with start 5000 leads to 6000.
            add(raw, container ? extended : next, next);
            if (link == 0 && container && raw.start != 0)
                link = extended + raw.start;
        }
        next = link;
    }
    return true;
}

PARTITION_INFORMATION ToPartitionInformation(const LayoutEntry& entry, std::uint32_t sectorSize) {
    PARTITION_INFORMATION p{};
    p.StartingOffset = static_cast<std::int64_t>(entry.startSector * sectorSize);
    p.PartitionLength = static_cast<std::int64_t>(entry.sectors * sectorSize);
    p.HiddenSectors = entry.hiddenSectors;
    p.PartitionNumber = entry.partitionNumber;
    p.PartitionType = entry.type;
    p.BootIndicator = (entry.bootIndicator & 0x80) ? 1 : 0;
    p.RecognizedPartition = entry.recognized ? 1 : 0;
    p.RewritePartition = 0;
    return p;
}

std::size_t EncodeDriveLayout(const DriveLayout& layout, void* out, std::size_t outSize,
                              std::uint32_t sectorSize) {
    // Computed before any write, so a null buffer serves as a size query; the caller compares the
    // result with its own size.
    std::size_t need = DRIVE_LAYOUT_HEADER + layout.entries.size() * sizeof(PARTITION_INFORMATION);
    if (out == nullptr || outSize < need)
        return need;
    auto* bytes = static_cast<std::uint8_t*>(out);
    std::uint32_t count = static_cast<std::uint32_t>(layout.entries.size());
    std::memcpy(bytes, &count, 4);
    std::memcpy(bytes + 4, &layout.signature, 4);
    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
        PARTITION_INFORMATION p = ToPartitionInformation(layout.entries[i], sectorSize);
        std::memcpy(bytes + DRIVE_LAYOUT_HEADER + i * sizeof(p), &p, sizeof(p));
    }
    return need;
}

} // namespace platform
