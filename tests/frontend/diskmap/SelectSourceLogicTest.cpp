/*
 * Checks the selection rules behind the source dialog without opening a window: a DiskConfig
 * becomes list rows, clicks and keys act on them, and the outcome is read back as selected rows,
 * focus and highlight. These three are separate state and can point to different rows. Rows are
 * numbered straight through the disks, while highlight and block clicks use a disk and a partition
 * index, so row 6 of the fixture is disk 1, partition 1. The later tests cover the calculations
 * for sizes, scrolling, placement, column widths and legend.
 */
#include "frontend/diskmap/SelectSourceLogic.h"

#include "frontend/FormatDisplay.h"
#include "tests/frontend/model/SnapshotFixture.h"

#include <gtest/gtest.h>

namespace {

// Rows: 0 C: FAT, 1 free, 2 extended, 3 D: logical, 4 logical ext2 without letter;
// 5 hidden FAT without letter, 6 F: NTFS; 7 ext2 without letter.
struct Fixture {
    // logic is constructed from snapshot and formatter, and members are initialised in declaration
    // order, so both must stay above it.
    DiskConfig snapshot = modeltest::ThreeDisks();
    FormatDisplay formatter;
    SelectSourceLogic logic{snapshot, formatter};
};

// Inside a gtest macro the commas of a bare braced list would split the arguments; the parentheses
// of this call hold them together.
std::vector<int> Rows(std::initializer_list<int> rows) {
    return rows;
}

} // namespace

TEST(SelectSourceLogic, RowTexts) {
    Fixture f;
    const auto& rows = f.logic.Rows();
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0].texts[0], "1");
    EXPECT_EQ(rows[0].texts[1], "C:SISTEMA");
    EXPECT_EQ(rows[0].texts[2], "FAT");
    EXPECT_EQ(rows[0].texts[3], f.formatter.FormatMegabytes(20480, true));
    EXPECT_EQ(rows[0].texts[4], f.formatter.FormatMegabytes(10240, true));
    EXPECT_EQ(rows[0].texts[5], f.formatter.FormatMegabytes(10240, true));
    EXPECT_EQ(rows[0].texts[7], "Primaria");
    EXPECT_EQ(rows[3].texts[1], "    D:DATOS");
    EXPECT_EQ(rows[3].texts[7], QString::fromUtf8("Lógica"));
    EXPECT_EQ(rows[4].texts[1], "    *:");
    EXPECT_EQ(rows[5].texts[0], "2");
    EXPECT_EQ(rows[5].texts[6], "Oculto");
    EXPECT_EQ(rows[6].texts[6], "Ninguno");
    EXPECT_EQ(rows[6].texts[2], "NTFS");
    EXPECT_FALSE(rows[1].item.GetSelectable());
    EXPECT_FALSE(rows[2].item.GetSelectable());
    EXPECT_TRUE(rows[3].item.GetSelectable());
    EXPECT_EQ(rows[6].item.GetColour(), FormatDisplay::GetFileSystemColour(4));
    EXPECT_EQ(rows[6].item.GetDriveLetter(), 'F');
}

TEST(SelectSourceLogic, UsedBeyondTheLengthShowsNoneFree) {
    DiskConfig snapshot = modeltest::ThreeDisks();
    // More sectors used than the partition has. Plain 32-bit unsigned subtraction would wrap, for
    // example 20480 - 0xFFFFFFF0 = 20496, and show more free than the whole length, so the result
    // has to stop at zero.
    snapshot.GetDisk(2).GetPartition(0).SectorsUsed = 0xFFFFFFF0u;
    FormatDisplay formatter;
    SelectSourceLogic logic(snapshot, formatter);
    EXPECT_EQ(logic.Rows()[7].texts[5], formatter.FormatMegabytes(0, true));
}

TEST(SelectSourceLogic, Actions) {
    struct Row {
        const char* name;
        std::function<void(SelectSourceLogic&)> action;
        std::vector<int> selected;
        int focus;
        // -1 means no highlight; a disk with partition -1 means the header of that disk alone.
        int highlightDisk, highlightPartition;
    };
    const std::vector<Row> rows = {
        {"ClickFreeRow", [](auto& l) { l.ClickRow(1, false); }, {}, -1, -1, -1},
        {"CodeSelectsExtended", [](auto& l) { l.SetSelected(2, true); }, {}, -1, -1, -1},
        {"CtrlA", [](auto& l) { l.SelectAll(); }, Rows({0, 3, 4, 5, 6, 7}), -1, -1, -1},
        {"CtrlAThenNone",
         [](auto& l) {
             l.SelectAll();
             l.SelectNone();
         },
         {},
         -1,
         -1,
         -1},
        {"DownJumpsFreeAndExtended",
         [](auto& l) {
             l.ClickRow(0, false);
             l.Arrow(true, false);
         },
         Rows({3}), 3, 0, 3},
        {"UpJumpsBack",
         [](auto& l) {
             l.ClickRow(3, false);
             l.Arrow(false, false);
         },
         Rows({0}), 0, 0, 0},
        {"CtrlDownMovesFocusOnly",
         [](auto& l) {
             // With Ctrl the focus goes to 3 while selection and highlight stay on row 0.
             l.ClickRow(0, false);
             l.Arrow(true, true);
         },
         Rows({0}), 3, 0, 0},
        {"UpAtTheTopStays",
         [](auto& l) {
             l.ClickRow(0, false);
             l.Arrow(false, false);
         },
         Rows({0}), 0, 0, 0},
        {"BlockToggles", [](auto& l) { l.ClickBlock(1, 1); }, Rows({6}), 6, 1, 1},
        {"BlockTwice",
         [](auto& l) {
             // The second click deselects row 6 but leaves focus and highlight there, so a
             // highlighted block need not be a selected one.
             l.ClickBlock(1, 1);
             l.ClickBlock(1, 1);
         },
         {},
         6,
         1,
         1},
        {"FreeBlockDoesNothing", [](auto& l) { l.ClickBlock(0, 1); }, {}, -1, -1, -1},
        {"ExtendedBlockDoesNothing", [](auto& l) { l.ClickBlock(0, 2); }, {}, -1, -1, -1},
        {"HeaderHighlightsOnlyTheHeader",
         [](auto& l) {
             // The header moves the highlight to disk 2 with no partition; the row chosen before
             // keeps its selection and focus.
             l.ClickBlock(0, 0);
             l.ClickHeader(2);
         },
         Rows({0}), 0, 2, -1},
        {"CtrlClickAdds",
         [](auto& l) {
             l.ClickRow(0, false);
             l.ClickRow(7, true);
         },
         Rows({0, 7}), 7, 2, 0},
        {"EnterFocusesTheFirst", [](auto& l) { l.Enter(); }, {}, 0, -1, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        row.action(f.logic);
        EXPECT_EQ(f.logic.SelectedRows(), row.selected);
        EXPECT_EQ(f.logic.Focus(), row.focus);
        EXPECT_EQ(f.logic.HighlightDisk(), row.highlightDisk);
        EXPECT_EQ(f.logic.HighlightPartition(), row.highlightPartition);
    }
}

TEST(SelectSourceLogic, PreselectionAndAccept) {
    DiskConfig snapshot;
    snapshot.Resize(2);
    modeltest::FillDisk(snapshot, 0, {{0, 2048, 1, 6, 'C'}, {1, 2048, 1, 6, 'D'}});
    modeltest::FillDisk(snapshot, 1, {{0, 4096, 4, 7, 'E'}, {1, 4096, 9, 0x83, '*'}});
    FormatDisplay formatter;
    SelectSourceLogic logic(snapshot, formatter);
    EXPECT_FALSE(logic.Accept().has_value());
    // (0, 1) maps to row 1 and (1, 0) to row 2. The snapshot has no disk 5, so that entry is
    // dropped without an error.
    logic.Preselect({PartListItem(0, 1), PartListItem(1, 0), PartListItem(5, 5)});
    EXPECT_EQ(logic.SelectedRows(), Rows({1, 2}));
    EXPECT_EQ(logic.HighlightDisk(), 1); // the last chosen row is current
    EXPECT_EQ(logic.HighlightPartition(), 0);
    const auto chosen = logic.Accept();
    ASSERT_TRUE(chosen.has_value());
    ASSERT_EQ(chosen->size(), 2u);
    EXPECT_EQ((*chosen)[0].GetDisk(), 0);
    EXPECT_EQ((*chosen)[0].GetPartition(), 1);
    EXPECT_EQ((*chosen)[1].GetDriveLetter(), 'E');
}

TEST(SelectSourceLogic, EmptySnapshot) {
    DiskConfig snapshot;
    FormatDisplay formatter;
    SelectSourceLogic logic(snapshot, formatter);
    EXPECT_TRUE(logic.Rows().empty());
    logic.Enter();
    logic.Arrow(true, false);
    logic.SelectAll();
    EXPECT_EQ(logic.Focus(), -1);
    EXPECT_FALSE(logic.Accept().has_value());
}

TEST(SelectSourceLogic, Sizes) {
    EXPECT_EQ(SelectSourceLogic::MinFormWidth(800), 665);
    EXPECT_EQ(SelectSourceLogic::MinFormWidth(640), 630);
    // One disk: the pane stays at 112; three disks: at most 312.
    const int one = SelectSourceLogic::MapMaxHeight(1);
    const int three = SelectSourceLogic::MapMaxHeight(3);
    EXPECT_EQ(SelectSourceLogic::SplitterHeight(300, one, 4, 600), 112);
    EXPECT_EQ(SelectSourceLogic::SplitterHeight(50, one, 4, 600), 112);
    EXPECT_EQ(SelectSourceLogic::SplitterHeight(500, three, 4, 600), 312);
    EXPECT_EQ(SelectSourceLogic::SplitterHeight(200, three, 4, 600), 200);
    // The total height decides here: 300 - 4 - 50 = 246, so the other pane keeps 50 although 312
    // would be allowed.
    EXPECT_EQ(SelectSourceLogic::SplitterHeight(300, three, 4, 300), 246);
    // The wheel reaches the end of the scroll range whatever the disk count.
    EXPECT_EQ(SelectSourceLogic::WheelPosition(0, 5, 100, 900), 500);
    EXPECT_EQ(SelectSourceLogic::WheelPosition(800, 3, 100, 900), 900);
    EXPECT_EQ(SelectSourceLogic::WheelPosition(100, -3, 100, 900), 0);
    // Map rows are 100 high. Row 1 starts at 100, above a view scrolled to 300, so the view goes
    // back to 100.
    EXPECT_EQ(SelectSourceLogic::ScrollToShow(300, 1, 200), 100);
    // Row 4 ends at 500, so a view 200 high must start at 300 to show it whole. Row 1 in the next
    // check ends at 200 and needs no scrolling.
    EXPECT_EQ(SelectSourceLogic::ScrollToShow(0, 4, 200), 300);
    EXPECT_EQ(SelectSourceLogic::ScrollToShow(0, 1, 200), 0);
}

TEST(SelectSourceLogic, Placement) {
    const QSize screen(1024, 768), current(665, 419);
    struct Row {
        int width, height, top, left, state;
        QRect geometry;
        bool centre, maximised;
    };
    const Row rows[] = {
        {0, 0, -1, -1, 0, QRect(0, 0, 665, 419), true, false},
        {2000, 500, 10, 20, 0, QRect(20, 10, 1024, 500), false, false},
        {700, 900, 800, 20, 2, QRect(0, 0, 700, 768), true, true},
        {700, 400, 10, 2000, 0, QRect(0, 0, 700, 400), true, false},
    };
    for (const Row& row : rows) {
        // Zero sizes fall back to the current size and larger ones are cut to the screen. A
        // position of -1, or one beyond the screen such as top 800 of 768, gives the origin 0, 0
        // and asks for centring. State 2 opens maximised.
        const auto p =
            PlaceSelectSource(current, row.width, row.height, row.top, row.left, row.state, screen);
        EXPECT_EQ(p.geometry, row.geometry);
        EXPECT_EQ(p.centreOnOwner, row.centre);
        EXPECT_EQ(p.maximised, row.maximised);
    }
}

TEST(SelectSourceLogic, ColumnWidthsFitTheLongestWordOfEachTitle) {
    // Design widths hold while every word fits.
    EXPECT_EQ(SelectSourceLogic::ColumnWidths([](const QString&) { return 10; }),
              SelectSourceLogic::kColumnWidths);
    // Seven pixels a character: "disponibles" needs 77 of its 70, which "Pri/Lóg" gives back.
    const auto widths =
        SelectSourceLogic::ColumnWidths([](const QString& word) { return 7 * word.size(); });
    // Column 5 takes 11 * 7 = 77, which is 7 over its design width; the last column drops from 88
    // to 81 and the total stays the same.
    const std::array<int, 8> expected{55, 120, 105, 65, 70, 77, 70, 81};
    EXPECT_EQ(widths, expected);
    // The last column gives back no more than its own title needs.
    const auto wide =
        SelectSourceLogic::ColumnWidths([](const QString& word) { return 12 * word.size(); });
    // Column 5 wants 132 - 70 = 62 more, while the last can spare just 88 - 84 = 4.
    EXPECT_EQ(wide[5], 132); // "disponibles"
    EXPECT_EQ(wide[7], 84);  // what the last title needs itself
}

TEST(SelectSourceLogic, LegendRows) {
    using P = QPoint;
    const std::vector<int> items{40, 50, 60, 30, 30}; // the last two keep to the right
    struct Case {
        int width;
        std::vector<QPoint> places;
        int rows;
    };
    const Case cases[] = {
        // One row: the right group ends at the right edge.
        {300, {P(0, 0), P(50, 0), P(110, 0), P(230, 0), P(270, 0)}, 1},
        // The right group does not fit beside the others: a row of its own.
        {200, {P(0, 0), P(50, 0), P(110, 0), P(130, 1), P(170, 1)}, 2},
        // The left items wrap too.
        {100, {P(0, 0), P(50, 0), P(0, 1), P(30, 2), P(70, 2)}, 3},
        // Narrower than one item: each on its own row, never a negative place.
        {20, {P(0, 0), P(0, 1), P(0, 2), P(0, 3), P(40, 3)}, 4},
    };
    for (const Case& c : cases) {
        // With a gap of 10 the right group is 30 + 10 + 30 = 70 wide, hence x = 230 at width 300.
        // At 200 it would start at 130, inside the left items that end at 170, so it moves down a
        // row. At 20 its start of -50 is raised to 0 and its two items share row 3.
        const auto placement = SelectSourceLogic::PlaceLegend(items, 2, c.width, 10);
        EXPECT_EQ(placement.places, c.places) << c.width;
        EXPECT_EQ(placement.rows, c.rows) << c.width;
    }
    // No items means no rows, even though two are asked to keep right.
    EXPECT_EQ(SelectSourceLogic::PlaceLegend({}, 2, 100, 10).rows, 0);
}
