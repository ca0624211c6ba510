// The drive-layout decoder over hand-made tables that no partitioning tool writes: chains that
// loop, leave the disk or never end.

#include "platform/DriveLayout.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <vector>

using namespace platform;

namespace {

// A sparse disk in memory: a sector that was never set reads as zeros, so a case lists just its
// tables. The count in reads lets a test bound the walk. The reader points back at this object, so
// the Disk must outlive it.
struct Disk {
    std::map<std::uint64_t, std::vector<std::uint8_t>> sectors;
    std::uint64_t reads = 0;

    // Puts a partition table in sector at. An entry is type, start and sector count, and slots not
    // given stay zero. At most four fit: a fifth would start at 446 + 64 = 510, on the signature,
    // and run past the sector. The numbers are copied in host byte order, so this needs a
    // little-endian host.
    void Table(std::uint64_t at, std::vector<std::array<std::uint32_t, 3>> entries) {
        std::vector<std::uint8_t> s(512);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::uint8_t* e = s.data() + 446 + 16 * i;
            e[4] = static_cast<std::uint8_t>(entries[i][0]);
            std::memcpy(e + 8, &entries[i][1], 4);
            std::memcpy(e + 12, &entries[i][2], 4);
        }
        s[510] = 0x55;
        s[511] = 0xAA;
        sectors[at] = s;
    }
    SectorReader Reader() {
        return [this](std::uint64_t sector, std::uint8_t* out) {
            ++reads;
            auto it = sectors.find(sector);
            if (it == sectors.end())
                std::memset(out, 0, 512);
            else
                std::memcpy(out, it->second.data(), 512);
            return true;
        };
    }
};

TEST(DriveLayout, BoundedWalks) {
    struct Case {
        const char* name;
        void (*build)(Disk&);
        std::size_t entries;
        bool truncated;
    } cases[] = {
        {"a link of relative 0 ends the chain",
         [](Disk& d) {
             d.Table(0, {{0x05, 100, 1000}});
             d.Table(100, {{0x83, 1, 10}, {0x05, 0, 0}});
         },
         8, false},
        {"a link to its own table",
         [](Disk& d) {
             d.Table(0, {{0x0F, 100, 1000}});
             // Links count from the extended partition at 100: this one leads to 100 + 50 = 150,
             // whose own link leads to 150 again. Three tables of four slots give the 12 entries.
             d.Table(100, {{0x83, 1, 10}, {0x05, 50, 20}});
             d.Table(150, {{0x83, 1, 10}, {0x85, 50, 20}});
         },
         12, true},
        {"a link beyond the disk",
         [](Disk& d) {
             d.Table(0, {{0x05, 100, 1000}});
             // The sum is far past the million sectors of the disk, but in 32 bits it would wrap
             // to 84 and look valid.
             d.Table(100, {{0x83, 1, 10}, {0x05, 0xFFFFFFF0u, 20}});
         },
         8, true},
        {"endless distinct tables",
         [](Disk& d) {
             // No table repeats here, so a check for loops cannot end the walk; the limit on
             // tables must.
             d.Table(0, {{0x05, 1, 100000}});
             for (std::uint32_t t = 1; t < 400; ++t)
                 d.Table(t, {{0x07, 1, 1}, {0x05, t, 1}}); // the next table is t + 1
         },
         4 * MaxLayoutTables, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Disk disk;
        c.build(disk);
        DriveLayout layout;
        // A chain cut short still decodes: the call succeeds and truncated tells the difference.
        ASSERT_TRUE(DecodeDriveLayout(disk.Reader(), 1000000, &layout));
        EXPECT_EQ(layout.entries.size(), c.entries);
        EXPECT_EQ(layout.truncated, c.truncated);
        EXPECT_LE(disk.reads, MaxLayoutTables + 1);
    }
}

TEST(DriveLayout, NumbersAndOffsets) {
    Disk disk;
    disk.Table(0, {{0x06, 63, 100}, {0x0F, 1000, 5000}, {0x83, 200, 300}});
    disk.Table(1000, {{0x0B, 63, 500}, {0x05, 600, 700}});
    disk.Table(1600, {{0x82, 63, 400}});
    DriveLayout layout;
    ASSERT_TRUE(DecodeDriveLayout(disk.Reader(), 100000, &layout));
    ASSERT_EQ(layout.entries.size(), 12u);
    // Logical entries count from their own table, links from the extended partition.
    EXPECT_EQ(layout.entries[4].startSector, 1063u);
    EXPECT_EQ(layout.entries[4].hiddenSectors, 63u);
    EXPECT_EQ(layout.entries[5].startSector, 1600u);
    EXPECT_EQ(layout.entries[8].startSector, 1663u);
    // Links and empty slots take number 0 but keep their place in the list. Real partitions count
    // on from the primaries (1, 2) to the logical ones (3, 4).
    std::vector<std::uint32_t> numbers;
    for (const auto& e : layout.entries)
        numbers.push_back(e.partitionNumber);
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 0, 2, 0, 3, 0, 0, 0, 4, 0, 0, 0}));
    EXPECT_TRUE(layout.entries[0].recognized);
    EXPECT_FALSE(layout.entries[2].recognized); // Linux
    // A disk whose first sector cannot be read has no layout.
    EXPECT_FALSE(
        DecodeDriveLayout([](std::uint64_t, std::uint8_t*) { return false; }, 10, &layout));
}

} // namespace
