// The used-sector maps of FAT volumes by mkfs.fat with files put by mtools, against the clusters
// that mshowfat lists: only the sectors a file's size covers count, and with the swap flag a
// swap file keeps its first 4096 bytes.

#include "engine/fs/FatFileSystem.h"
#include "engine/fs/FatLayout.h"
#include "tests/engine/fs/usedmaps/FatVolumeFixture.h"

#include <gtest/gtest.h>

namespace {

using UsedMaps = usedmaps::FatVolume;

// Each root file is marked into a map of its own, once with the swap flag and once without, and
// the set bits must equal the sectors worked out from its cluster chain and expected byte count.
TEST_F(UsedMaps, AFileMarksTheSectorsItsSizeCovers) {
    const jtfix::FileSet files{
        {"ONE.BIN", "1"},
        {"EMPTY.BIN", ""},
        {"PART.BIN", std::string(9000, 'p')}, // 4 full clusters and 2 sectors of a fifth
        {"PAGEFILE.SYS", std::string(100 * 1024, 's')},
        {"WIN386.SWP", std::string(20000, 'w')},
        {"WIN386AB.SWP", std::string(9000, 'w')},
        {"PAGEFILE.DAT", std::string(9000, 'd')},
        {"SMALLSWP/PAGEFILE.SYS", std::string(4000, 's')},
    };
    // A fatal failure inside a helper returns only from that helper; the wrapper ends the test
    // too, before pi_ is used.
    ASSERT_NO_FATAL_FAILURE(BuildWith(16, files, 4));
    FAT_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    struct Case {
        const char* path;
        const char* name11;
        std::uint32_t size;
        // The extension counts as well as the stem: PAGEFILE.DAT is expected to keep its full size
        // under both flag sets.
        bool swap;
    } cases[] = {
        {"/ONE.BIN", "ONE     BIN", 1, false},
        {"/EMPTY.BIN", "EMPTY   BIN", 0, false},
        {"/PART.BIN", "PART    BIN", 9000, false},
        {"/PAGEFILE.SYS", "PAGEFILESYS", 100 * 1024, true},
        {"/WIN386.SWP", "WIN386  SWP", 20000, true},
        {"/WIN386AB.SWP", "WIN386ABSWP", 9000, true},
        {"/PAGEFILE.DAT", "PAGEFILEDAT", 9000, false},
    };
    for (std::uint32_t flags : {GB_FILE_DATA, GB_FILE_DATA | GB_SKIP_PAGING}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.path) + " flags " + std::to_string(flags));
            auto entry = RootEntry(c.name11);
            // The comparison covers the whole map, so bits left from an earlier file would fail
            // it.
            STATE_MAP map;
            ASSERT_EQ(map.Create(bpb_.GetTotalSectors(), false), 0u);
            ASSERT_EQ(fs.MarkFileSectors(entry.data(), &map, flags, nullptr), 0u);
            const bool shortened = c.swap && (flags & GB_SKIP_PAGING);
            const std::uint64_t bytes = shortened ? 4096 : c.size;
            // With 2048-byte clusters, 9000 bytes take 18 sectors: 16 in four clusters and 2 in
            // the fifth, whose last two stay clear.
            EXPECT_EQ(usedmaps::SetBits(map), c.size == 0 ? std::vector<std::uint32_t>{}
                                                          : SectorsOf(ClustersOf(c.path), bytes));
            // Offset 28 is the directory entry's size field. Shortening rewrites it in the
            // caller's buffer, 102400 becoming 4096 for PAGEFILE.SYS; otherwise it stays as it
            // was.
            EXPECT_EQ(fat::Get32(entry.data() + 28), bytes);
        }
    }
    EXPECT_EQ(fs.MarkFileSectors(nullptr, nullptr, GB_FILE_DATA, nullptr), 4u);
}

TEST_F(UsedMaps, TheHibernationFileNeedsItsLongName) {
    ASSERT_NO_FATAL_FAILURE(BuildWith(16, {{"hiberfile.sys", std::string(20000, 'h')}}, 4));
    FAT_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    const auto clusters = ClustersOf("/hiberfile.sys");
    // The short name alone does not shorten the file: 20000 bytes mark 40 sectors, against 8 once
    // the long name is given, whatever its letter case.
    for (const char* longName : {static_cast<const char*>(nullptr), "HiberFile.SYS"}) {
        SCOPED_TRACE(longName ? longName : "no long name");
        auto entry = RootEntry("HIBERF~1SYS");
        STATE_MAP map;
        ASSERT_EQ(map.Create(bpb_.GetTotalSectors(), false), 0u);
        ASSERT_EQ(fs.MarkFileSectors(entry.data(), &map, GB_FILE_DATA | GB_SKIP_PAGING, longName),
                  0u);
        EXPECT_EQ(usedmaps::SetBits(map), SectorsOf(clusters, longName ? 4096 : 20000));
    }
}

} // namespace
