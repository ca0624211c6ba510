/*
 * Tests how a disk's partitions become a row of blocks, first as plain geometry from
 * DriveMapLayout::Compute and then as real widgets built by jtDriveMap. Both levels share one
 * table of cases: the layout test compares the computed pieces with it, and the widget test turns
 * the same entries into a model, builds the row and expects identical rectangles. A separate test
 * recomputes the proportional widths with exact integers, and the last one covers the texts, hints
 * and damaged sizes that the table leaves out.
 */
#include "frontend/FormatDisplay.h"
#include "frontend/components/TDiskMapPanel.h"
#include "frontend/components/TPartPanel.h"
#include "frontend/components/TSpacerPanel.h"
#include "frontend/diskmap/DriveMapLayout.h"
#include "frontend/diskmap/jtDriveMap.h"
#include "frontend/diskmap/jtMap.h"
#include "frontend/model/ImageConfig.h"
#include "tests/frontend/model/SnapshotFixture.h"
#include "tests/support/Screenshot.h"

#include <QLabel>
#include <gtest/gtest.h>

namespace {

// Partition kinds as the entries store them. Plain kFree is a kind, whereas modeltest::kFree fills
// the first field of a fixture entry; the two must not be swapped.
constexpr std::uint32_t kFat = 1, kExt = 5, kNtfs = 4, kFree = 3;

// x counts from the left edge of the parent: the container, or the extended block when inExtended
// is set.
struct Span {
    int x, w;
    bool inExtended;
};

struct LayoutCase {
    const char* name;
    int width;
    std::vector<DriveMapEntry> entries;
    // Per entry: the block, and the spacer (w 0 = none).
    std::vector<Span> blocks;
    std::vector<Span> spacers;
};

// Each disk starts at x 1 and, if there is room, ends one pixel before the right edge. A block
// with a letter gets 20 pixels plus its share, one without gets 6 plus its share, and spacers take
// 2. In the extended case the logical blocks start at 4 inside their parent, whose width follows
// from them: 3 * 76 + 2 * 2 + 8 = 240.
const std::vector<LayoutCase>& Cases() {
    // In the extended case 282 pixels remain to share, so 1000 of 5000 sectors is 56.4, rounded to
    // 56, and 76 with the letter width. The last block takes the remaining 58 and becomes 78. A
    // tiny partition may have a share of 0 and keeps just its 20 or 6. When the row is too narrow,
    // spacers shrink to 1 and blocks fall below their minimum. Two times 3000000000 sectors no
    // longer fits 32 bits, and an all-empty disk gives the whole rest to its last block.
    static const std::vector<LayoutCase> cases = {
        {"OnePartition", 300, {{kFat, true, 1000, false}}, {{1, 298, false}}, {{0, 0, false}}},
        {"ExtendedWithThreeLogical",
         400,
         {{kFat, true, 1000, false},
          {kExt, false, 3000, false},
          {kFat, true, 1000, true},
          {kFat, true, 1000, true},
          {kFat, true, 1000, true},
          {kFat, true, 1000, false}},
         {{1, 76, false},
          {79, 240, false},
          {4, 76, true},
          {82, 76, true},
          {160, 76, true},
          {321, 78, false}},
         {{77, 2, false},
          {0, 0, false},
          {80, 2, true},
          {158, 2, true},
          {319, 2, false},
          {0, 0, false}}},
        {"TinyPartitionKeepsItsLetterWidth",
         400,
         {{kFat, true, 999000, false}, {kFat, true, 1000, false}},
         {{1, 376, false}, {379, 20, false}},
         {{377, 2, false}, {0, 0, false}}},
        {"TinyPartitionWithoutLetter",
         400,
         {{kNtfs, true, 999000, false}, {kFree, false, 1000, false}},
         {{1, 390, false}, {393, 6, false}},
         {{391, 2, false}, {0, 0, false}}},
        {"TooNarrow",
         30,
         {{kFat, true, 100, false}, {kFat, true, 100, false}, {kFat, true, 100, false}},
         {{1, 8, false}, {10, 8, false}, {19, 9, false}},
         {{9, 1, false}, {18, 1, false}, {0, 0, false}}},
        {"SectorsAbove32Bits",
         300,
         {{kNtfs, true, 3000000000u, false}, {kNtfs, true, 3000000000u, false}},
         {{1, 148, false}, {151, 148, false}},
         {{149, 2, false}, {0, 0, false}}},
        {"AllEmpty",
         200,
         {{kFat, true, 0, false}, {kFat, true, 0, false}, {kFree, false, 0, false}},
         {{1, 20, false}, {23, 20, false}, {45, 154, false}},
         {{21, 2, false}, {43, 2, false}, {0, 0, false}}},
    };
    return cases;
}

// The proportional part of a block's width: sectors / total x avail + 1/2, truncated, in
// exact fractions.
int ExactShare(std::uint64_t sectors, std::uint64_t total, std::uint64_t avail) {
    // floor(s*a/t + 1/2) == floor((2sa + t) / 2t)
    const unsigned __int128 num = static_cast<unsigned __int128>(2) * sectors * avail + total;
    // Integers keep halves exact where floating point could tip either way: 1000 of 5000 over 282
    // pixels is 569000 / 10000 = 56. The total must not be zero.
    return static_cast<int>(num / (2 * static_cast<unsigned __int128>(total)));
}

// Compares pieces and table entry by entry. In a container 50 high, an outer block is 48 high at y
// 1, and one inside the extended block is 40 high at y 4, counted from that block.
void ExpectLayout(const LayoutCase& c, const std::vector<DriveMapPiece>& pieces, int height) {
    // Guards the indexing below; a failed ASSERT leaves only this helper, and the calling test
    // goes on.
    ASSERT_EQ(pieces.size(), c.entries.size());
    for (std::size_t j = 0; j < pieces.size(); ++j) {
        SCOPED_TRACE(j);
        const DriveMapPiece& p = pieces[j];
        EXPECT_EQ(p.block.x(), c.blocks[j].x);
        EXPECT_EQ(p.block.width(), c.blocks[j].w);
        EXPECT_EQ(p.blockInExtended, c.blocks[j].inExtended);
        EXPECT_EQ(p.block.y(), p.blockInExtended ? 4 : 1);
        EXPECT_EQ(p.block.height(), p.blockInExtended ? height - 2 - 8 : height - 2);
        EXPECT_EQ(p.hasSpacer, c.spacers[j].w > 0);
        if (p.hasSpacer) {
            EXPECT_EQ(p.spacer.x(), c.spacers[j].x);
            EXPECT_EQ(p.spacer.width(), c.spacers[j].w);
            EXPECT_EQ(p.spacerInExtended, c.spacers[j].inExtended);
        }
    }
}

} // namespace

TEST(DriveMapLayout, Table) {
    for (const LayoutCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        ExpectLayout(c, DriveMapLayout::Compute(c.width, 50, c.entries), 50);
    }
}

TEST(DriveMapLayout, WidthsAreExactShares) {
    // Wide enough for no deficit: every block but the last is its rounded share plus its
    // letter width, and the last takes what is left.
    const std::vector<std::vector<std::uint32_t>> disks = {
        {1, 2, 3, 4, 5}, {4000000000u, 4000000000u, 1}, {7, 7, 7}, {1000, 1, 1, 1, 3333}};
    for (int width : {200, 640, 1001}) {
        for (const auto& sizes : disks) {
            std::vector<DriveMapEntry> entries;
            std::uint64_t total = 0;
            for (std::uint32_t s : sizes) {
                entries.push_back({kFat, true, s, false});
                total += s;
            }
            const int n = static_cast<int>(sizes.size());
            // Takes off the spacers between blocks, 20 for each letter and one pixel at either
            // end. Three equal partitions at width 200 leave 200 - 4 - 60 - 2 = 134, so the blocks
            // are 65, 65 and 64 wide.
            const int avail = width - 2 * (n - 1) - 20 * n - 2;
            const auto pieces = DriveMapLayout::Compute(width, 50, entries);
            int allocated = 0, right = 1;
            for (int j = 0; j < n; ++j) {
                // The last block absorbs the accumulated rounding error, which is what makes the
                // row end exactly at width - 1.
                const int share = j == n - 1 ? avail - allocated
                                             : ExactShare(sizes[static_cast<std::size_t>(j)], total,
                                                          static_cast<std::uint64_t>(avail));
                allocated += share;
                EXPECT_EQ(pieces[static_cast<std::size_t>(j)].block.width(), share + 20);
                right = pieces[static_cast<std::size_t>(j)].block.right() + 1;
            }
            EXPECT_EQ(right, width - 1);
        }
    }
}

namespace {

// One disk per layout row, made of the same entries.
ImageConfig ModelOf(const std::vector<LayoutCase>& cases) {
    ImageConfig model;
    DiskConfig& config = model.GetDiskConfig();
    config.Resize(static_cast<int>(cases.size()));
    const char* letters = "CDEFGHIJ";
    for (std::size_t d = 0; d < cases.size(); ++d) {
        std::vector<modeltest::Entry> entries;
        // Letters restart at C on each disk and wrap after eight. Entries without a letter, and
        // extended ones, get '*' instead.
        int letter = 0;
        for (const DriveMapEntry& e : cases[d].entries)
            entries.push_back({0, e.sectors, e.kind, 0x06,
                               e.hasLetter && e.kind != kExt ? letters[letter++ % 8] : '*',
                               e.logical, false, "DATOS"});
        modeltest::FillDisk(config, static_cast<int>(d), entries);
    }
    return model;
}

} // namespace

TEST(DiskMap, RowsTakeTheTablesGeometry) {
    const std::vector<LayoutCase>& cases = Cases();
    const ImageConfig model = ModelOf(cases);
    FormatDisplay formatter;
    for (std::size_t d = 0; d < cases.size(); ++d) {
        const LayoutCase& c = cases[d];
        SCOPED_TRACE(c.name);
        jtMap row(nullptr);
        // The container is the disk-map panel's inner panel, 2 x 7 narrower than the frame's
        // inside, which is 2 narrower than the row's body.
        row.RightMargin()->resize(0, jtMap::kHeight);
        row.resize(c.width + 14 + 2, jtMap::kHeight);
        row.Title()->setText(QString::fromUtf8("Disco %1 - 1.000MB").arg(d + 1));
        row.show();
        QFrame* container = row.DiskMap()->Container();
        // Checks the premise of the comparison: only at exactly this width do the table's numbers
        // apply.
        ASSERT_EQ(container->width(), c.width);
        jtDriveMap map(container, formatter, model);
        map.Build(static_cast<int>(d));
        // If the first run's widgets survived, stale blocks could answer the tag lookups below.
        map.Build(static_cast<int>(d)); // a second run replaces the first
        const auto pieces = DriveMapLayout::Compute(c.width, container->height(), c.entries);
        ExpectLayout(c, pieces, container->height());
        for (int j = 0; j < static_cast<int>(c.entries.size()); ++j) {
            SCOPED_TRACE(j);
            TPartPanel* block = map.FindPartPanelByTag(j);
            ASSERT_NE(block, nullptr);
            // Widget geometry is relative to the parent, as are the layout's coordinates, so
            // logical blocks compare directly too.
            EXPECT_EQ(block->geometry(), pieces[static_cast<std::size_t>(j)].block);
            EXPECT_EQ(block->DiskIndex, static_cast<int>(d));
            EXPECT_EQ(block->cursor().shape(), Qt::PointingHandCursor);
            // Blocks carry the tags 0, 1, 2 and spacers -1, -2, -3. The offset by one keeps the
            // spacer after entry 0 from sharing tag 0 with its block.
            TSpacerPanel* spacer = map.FindSpacerByTag(-1 - j);
            EXPECT_EQ(spacer != nullptr, pieces[static_cast<std::size_t>(j)].hasSpacer);
            if (spacer) {
                EXPECT_EQ(spacer->geometry(), pieces[static_cast<std::size_t>(j)].spacer);
                EXPECT_EQ(spacer->DiskIndex, static_cast<int>(d));
            }
            const bool inExtended = pieces[static_cast<std::size_t>(j)].blockInExtended;
            // A logical block must be a child of the extended block, not of the container;
            // otherwise its x would be measured from the wrong edge.
            EXPECT_EQ(block->parentWidget() != container, inExtended);
        }
        EXPECT_EQ(map.FindPartPanelByTag(static_cast<int>(c.entries.size())), nullptr);
        jttest::SaveScreenshot(row, c.name);
    }
}

TEST(DiskMap, BlockTextsAndHints) {
    DiskConfig config;
    config.Resize(1);
    // Five entries, one per text rule: a lettered partition, free space, an extended one, a
    // logical one without a letter, and one whose used size is spoiled afterwards.
    modeltest::FillDisk(config, 0,
                        {{0, 2048000, kFat, 0x06, 'C', false, false, "SISTEMA"},
                         {modeltest::kFree, 20480, kFree, 0, '*'},
                         {modeltest::kFree, 40960, kExt, 0x05, '*'},
                         {1, 20480, 9, 0x83, '*', true, false, "LINUX"},
                         {2, 20480, 4, 0x07, '*', true}});
    // Used beyond the length, as a damaged snapshot may say.
    config.GetDisk(0).GetPartition(4).SectorsUsed = 30000;
    ImageConfig model;
    model.GetDiskConfig() = config;
    FormatDisplay formatter;
    jtMap row(nullptr);
    row.resize(600, jtMap::kHeight);
    row.show();
    jtDriveMap map(row.DiskMap()->Container(), formatter, model);
    map.Build(0);
    jttest::SaveScreenshot(row);

    TPartPanel* c = map.FindPartPanelByTag(0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->FSType(), fsFAT);
    EXPECT_EQ(c->DriveString(), "C:");
    EXPECT_EQ(c->Caption(), "C:");
    EXPECT_EQ(c->SizeString(), formatter.FormatMegabytes(2048000, true) + "MB");
    EXPECT_EQ(c->TypeString(), "FAT");
    // The used size comes from the fixture and is half of the 2048000 sectors.
    EXPECT_EQ(c->toolTip(), QString::fromUtf8("C:  SISTEMA\nFAT\nTamaño: ") + c->SizeString() +
                                "\nUtilizado: " + formatter.FormatMegabytes(1024000, true) + "MB");
    TPartPanel* gap = map.FindPartPanelByTag(1);
    EXPECT_EQ(gap->FSType(), fsFree);
    // '*' stands for no letter and must not reach the screen.
    EXPECT_TRUE(gap->DriveString().isEmpty());
    EXPECT_FALSE(gap->toolTip().contains("Utilizado"));
    // The extended block gets no hint of its own; its logical blocks carry theirs.
    EXPECT_TRUE(map.FindPartPanelByTag(2)->toolTip().isEmpty());
    TPartPanel* ext2 = map.FindPartPanelByTag(3);
    EXPECT_EQ(ext2->FSType(), fsExt2);
    // Without a letter the hint still has the two separating spaces, so it begins with them.
    EXPECT_TRUE(ext2->toolTip().startsWith("  LINUX\n"));
    TPartPanel* over = map.FindPartPanelByTag(4);
    // 30000 used sectors are cut to the length of 20480, leaving 0 free instead of -9520.
    EXPECT_EQ(over->UsedSize(), 20480);
    EXPECT_EQ(over->FreeSize(), 0);
}
