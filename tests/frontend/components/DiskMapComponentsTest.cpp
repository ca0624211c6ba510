/*
 * Checks the widgets that draw a disk map by setting their properties, rendering them to an image
 * and comparing single pixels with the named colours. The share calculation and the colour table
 * are tested first, and the paint test then uses both to work out where the used bar must end and
 * which colour frames it. Setters are also watched for side effects: repaint requests and select
 * callbacks may follow only a real change. Pixel positions assume a device pixel ratio of 1.
 */
#include "frontend/components/TDiskMapPanel.h"
#include "frontend/components/TLegendPanel.h"
#include "frontend/components/TPartPanel.h"
#include "frontend/components/TSpacerPanel.h"
#include "tests/support/Screenshot.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

using namespace diskmapcolour;

// grab paints the widget and its children into a pixmap even when the widget was never shown, so
// most tests here need no visible window.
QImage Render(QWidget& w) {
    return w.grab().toImage();
}

// QColor built from a pixel value ignores alpha, which lets the result compare equal to the opaque
// palette constants.
QColor At(const QImage& image, int x, int y) {
    return QColor(image.pixel(x, y));
}

// One block to paint at a fixed height of 50; the name serves as both failure trace and screenshot
// name.
struct BlockCase {
    const char* name;
    TFSType kind;
    int width;
    std::int64_t used, free;
    bool selected;
};

} // namespace

// The share is used / (used + free) in percent, rounded half up and held within 0 to 100. Thus 1
// of 200 is 0.5 and gives 1, 1 of 202 is about 0.495 and gives 0, and 200 with -50 would be 133
// but gives 100. An empty block gives 0 instead of dividing by zero. In the last row the plain sum
// is 2^63, one more than a signed 64-bit integer holds.
TEST(DiskMapComponents, UsedShare) {
    struct Row {
        std::int64_t used, free;
        int share;
    };
    const Row rows[] = {
        {0, 0, 0},
        {25, 75, 25},
        {1, 199, 1},                                        // 0.5 rounds up
        {1, 201, 0},                                        // just below 0.5
        {200, -50, 100},                                    // used beyond the length
        {-5, 10, 0},                                        // negative used
        {std::int64_t{3} << 40, std::int64_t{1} << 40, 75}, // beyond 1 TiB of sectors
        {std::int64_t{1} << 62, std::int64_t{1} << 62, 50}, // cut, no overflow
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.used << "/" << row.free);
        EXPECT_EQ(UsedSharePercent(row.used, row.free), row.share);
    }
}

TEST(DiskMapComponents, PartPanelDefaultsAndSetters) {
    TPartPanel block(nullptr);
    EXPECT_EQ(block.DiskIndex, -1);
    EXPECT_EQ(block.FSType(), fsFree);
    EXPECT_EQ(block.FreeSize(), 100);
    EXPECT_EQ(block.UsedSize(), 0);
    EXPECT_FALSE(block.IsSelected());
    EXPECT_EQ(block.BackgroundStyle(), Qt::SolidPattern);
    TPartPanel second(nullptr, 3);
    EXPECT_EQ(second.DiskIndex, 3);

    for (int i : {-1, 0, 49, 50})
        EXPECT_FALSE(block.Can(i)) << i;
    // Valid indexes run from 0 to 49. Writes outside that range are ignored and reads there give
    // false, so callers need no range check.
    block.SetCan(49, true);
    block.SetCan(50, true);
    block.SetCan(-1, true);
    EXPECT_TRUE(block.Can(49));
    EXPECT_FALSE(block.Can(50));
    EXPECT_FALSE(block.Can(-1));

    int selects = 0;
    block.SetOnSelect([&](TPartPanel&) { ++selects; });
    // Counted from here because the setters and construction before this point may already have
    // asked for repaints.
    const int before = block.RepaintRequests();
    block.SetIsSelected(false); // unchanged: nothing
    EXPECT_EQ(block.RepaintRequests(), before);
    // Selecting repaints and calls the handler once; deselecting repaints too but stays silent, so
    // the count ends at before + 2 with a single select.
    block.SetIsSelected(true);
    EXPECT_EQ(selects, 1);
    EXPECT_EQ(block.RepaintRequests(), before + 1);
    block.SetIsSelected(true);
    EXPECT_EQ(selects, 1);
    block.SetIsSelected(false); // never calls the handler
    EXPECT_EQ(selects, 1);
    EXPECT_EQ(block.RepaintRequests(), before + 2);

    block.SetFSType(fsNTFS);
    EXPECT_EQ(block.Color(), kFuchsia);
    // Kind number 12 has to fall back to yellow, the colour fsOther also has.
    block.SetFSType(static_cast<TFSType>(12));
    EXPECT_EQ(block.Color(), kYellow);
    block.SetDriveString("C:");
    // Setting the same text again must not cause another repaint.
    const int afterText = block.RepaintRequests();
    block.SetDriveString("C:");
    EXPECT_EQ(block.RepaintRequests(), afterText);
}

TEST(DiskMapComponents, KindColours) {
    const std::pair<TFSType, QColor> rows[] = {
        {fsFAT, kLime},          {fsNTFS, kFuchsia}, {fsHPFS, kBlue},     {fsFAT32, kTeal},
        {fsExt2, kPurple},       {fsLSwap, kMaroon}, {fsExtended, kAqua}, {fsFree, kGray},
        {fsUnformatted, kOlive}, {fsOther, kYellow}, {fsNone, kBtnFace},  {fsNetWare, kRed},
    };
    for (const auto& [kind, colour] : rows)
        EXPECT_EQ(FSTypeColour(kind), colour) << int(kind);
}

TEST(DiskMapComponents, PartPanelPaint) {
    const BlockCase cases[] = {
        {"Fat", fsFAT, 100, 25, 75, false},         {"Selected", fsFAT, 100, 25, 75, true},
        {"None", fsNone, 100, 0, 100, false},       {"Free", fsFree, 100, 0, 100, false},
        {"Narrow", fsNTFS, 8, 50, 50, false},       {"Empty", fsExt2, 100, 0, 0, false},
        {"Extended", fsExtended, 100, 0, 0, false},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        TPartPanel block(nullptr);
        block.resize(c.width, 50);
        block.SetFSType(c.kind);
        block.SetUsedSize(c.used);
        block.SetFreeSize(c.free);
        block.SetIsSelected(c.selected);
        const QImage image = Render(block);
        jttest::SaveScreenshot(block, c.name);
        const QColor colour = FSTypeColour(c.kind);
        // The outline.
        if (c.selected) {
            // Selection draws a black outline two pixels thick, so (1, 1) and (98, 48) are black
            // too, and the kind's colour starts at (2, 2).
            EXPECT_EQ(At(image, 0, 0), QColor(Qt::black));
            EXPECT_EQ(At(image, 1, 1), QColor(Qt::black));
            EXPECT_EQ(At(image, c.width - 2, 48), QColor(Qt::black));
        } else {
            EXPECT_EQ(At(image, 0, 20), c.kind == fsNone ? kGray : kSilver);
            EXPECT_EQ(At(image, c.width - 1, 20), c.kind == fsNone ? kGray : kSilver);
        }
        // Free space and blocks as narrow as 8 pixels are filled with the kind's colour
        // throughout; with no inner area, the remaining probes don't apply.
        if (c.kind == fsFree || c.width <= 8) {
            EXPECT_EQ(At(image, c.width / 2, 25), colour);
            EXPECT_EQ(At(image, c.width / 2, 2), colour);
            continue;
        }
        // Frame strips.
        EXPECT_EQ(At(image, 2, 2), colour);
        EXPECT_EQ(At(image, 50, 46), colour);
        EXPECT_EQ(At(image, c.width - 3, 25), colour);
        // An extended block has only its frame checked, as its inside is where the logical blocks
        // go.
        if (c.kind == fsExtended)
            continue;
        // Inner area (3, 6)-(97, 44): silver outline, used bar, silver line at its end, white.
        EXPECT_EQ(At(image, 3, 40), kSilver);
        EXPECT_EQ(At(image, 96, 40), kSilver);
        EXPECT_EQ(At(image, 50, 43), kSilver);
        // For 25 used and 75 free at width 100: 94 * 25 / 100 = 23 after truncation. The bar then
        // covers x 4 to 25, the silver line is at 26 and x 28 is white. With u at 0 there is no
        // bar to probe, and white is expected from x 5.
        const int u = (c.width - 6) * UsedSharePercent(c.used, c.free) / 100;
        if (u > 0) {
            EXPECT_EQ(At(image, 4, 42), kUsed);
            EXPECT_EQ(At(image, 3 + u - 1, 42), kUsed);
            EXPECT_EQ(At(image, 3 + u, 42), kSilver);
        }
        EXPECT_EQ(At(image, 3 + u + 2, 42), QColor(Qt::white));
        EXPECT_EQ(At(image, 95, 42), QColor(Qt::white));
    }
}

TEST(DiskMapComponents, LabelTooWideLeavesTheDriveText) {
    TPartPanel block(nullptr);
    block.resize(60, 50);
    block.SetFSType(fsFAT);
    block.SetDriveString("C:");
    block.SetLabelString("UNA ETIQUETA MUY LARGA");
    block.SetSizeString("1.000,0MB");
    block.SetTypeString("FAT");
    const QImage image = Render(block);
    jttest::SaveScreenshot(block);
    QFont bold = block.font();
    bold.setBold(true);
    // First column after the drive text: 3 for the frame, 4 of indent, the bold width of the text
    // and one pixel of slack.
    const int driveEnd = 3 + 4 + QFontMetrics(bold).horizontalAdvance("C:") + 1;
    const int h1 = QFontMetrics(bold).height();
    int dark = 0, darkAfter = 0;
    // Scans only the first text line, inside the silver outline, and splits dark pixels at
    // driveEnd. A label that doesn't fit must be left out whole; a clipped one would leave dark
    // pixels on the right.
    for (int y = 7; y < 6 + h1; ++y)
        for (int x = 4; x < 56; ++x)
            if (qGray(image.pixel(x, y)) < 100)
                ++(x < driveEnd ? dark : darkAfter);
    EXPECT_GT(dark, 0);
    EXPECT_EQ(darkAfter, 0);
}

TEST(DiskMapComponents, SpacerTakesItsParentsColour) {
    TPartPanel extended(nullptr);
    extended.SetFSType(fsExtended);
    extended.resize(40, 50);
    auto* inside = new TSpacerPanel(&extended);
    inside->setGeometry(4, 4, 2, 42);
    EXPECT_EQ(inside->width(), 2);
    EXPECT_EQ(inside->DiskIndex, -1);
    // The same spacer class shows aqua inside an extended block and the button face colour in the
    // map's container, so it blends into whichever parent it sits in.
    EXPECT_EQ(At(Render(*inside), 0, 10), kAqua);
    TDiskMapPanel map(nullptr);
    map.resize(200, 64);
    auto* between = new TSpacerPanel(map.Container());
    between->setGeometry(10, 1, 2, 40);
    EXPECT_EQ(At(Render(*between), 1, 10), kBtnFace);
}

TEST(DiskMapComponents, DiskMapPanelBorderAndMarkers) {
    TDiskMapPanel map(nullptr);
    map.resize(300, 64);
    // isVisible is true only when all ancestors are shown as well, so the marker checks below need
    // the map on screen.
    map.show();
    // The container is inset by 7 on each side: 300 - 14 = 286 and 64 - 14 = 50. Upper markers sit
    // at y 2, 5 above it, and lower ones at y 57, right below it.
    EXPECT_EQ(map.Container()->geometry(), QRect(7, 7, 286, 50));
    EXPECT_FALSE(map.Boot64KVisible());
    EXPECT_FALSE(map.Cyl1024Visible());
    EXPECT_EQ(map.UpperBoot64K()->x(), 1);
    EXPECT_EQ(map.LowerCyl1024()->x(), 20);
    EXPECT_EQ(map.UpperCyl1024()->y(), 7 - 5);
    EXPECT_EQ(map.LowerBoot64K()->y(), 57);

    // One setter drives the upper and lower marker of a pair and must leave the other pair alone.
    map.SetBoot64KVisible(true);
    EXPECT_TRUE(map.UpperBoot64K()->isVisible());
    EXPECT_TRUE(map.LowerBoot64K()->isVisible());
    EXPECT_FALSE(map.UpperCyl1024()->isVisible());
    map.SetCyl1024Hint("Cilindro 1024");
    EXPECT_EQ(map.LowerCyl1024()->toolTip(), "Cilindro 1024");
    EXPECT_TRUE(map.UpperBoot64K()->toolTip().isEmpty());

    QImage image = Render(map);
    EXPECT_EQ(At(image, 0, 30), kBtnFace);
    EXPECT_EQ(At(image, 1, 30), kBtnHighlight);
    EXPECT_EQ(At(image, 298, 30), kBtnShadow);
    int selects = 0;
    map.SetOnSelect([&](TDiskMapPanel&) { ++selects; });
    map.SetIsSelected(true);
    map.SetIsSelected(true);
    EXPECT_EQ(selects, 1);
    image = Render(map);
    EXPECT_EQ(At(image, 0, 30), QColor(Qt::black));
    // The upper Boot64K marker: navy bar and triangle pointing down.
    EXPECT_EQ(At(image, 1, 2), kNavy);
    // The marker starts at (1, 2), so this is its local point (3, 2), on the triangle just above
    // the tip.
    EXPECT_EQ(At(image, 4, 4), kNavy);
    jttest::SaveScreenshot(map);
    map.SetShowBorder(false);
    // Without a border the selection no longer shows at the edge, although the map is still
    // selected.
    EXPECT_EQ(At(Render(map), 0, 30), kBtnFace);
}

TEST(DiskMapComponents, NubbinsAndLegend) {
    // Kinds 0 and 1 are navy, 2 and 3 black. Even kinds have the bar at y 0 and the tip at (3, 3);
    // odd ones are flipped, with the bar at y 4 and the tip at (3, 1).
    for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        TNubbin nubbin(nullptr);
        nubbin.Kind = kind;
        const QImage image = Render(nubbin);
        const QColor colour = kind <= 1 ? kNavy : QColor(Qt::black);
        const bool top = kind == 0 || kind == 2;
        EXPECT_EQ(At(image, 0, top ? 0 : 4), colour);
        EXPECT_EQ(At(image, 6, top ? 0 : 4), colour);
        EXPECT_EQ(At(image, 3, top ? 3 : 1), colour);
    }
    TLegendPanel legend(nullptr);
    legend.resize(20, 12);
    legend.SetColor(kUsed);
    const QImage image = Render(legend);
    jttest::SaveScreenshot(legend);
    // Two nested one-pixel rings give a sunken look: dark at the top left, light at the bottom
    // right, with the fill inside them.
    EXPECT_EQ(At(image, 0, 0), kBtnShadow);
    EXPECT_EQ(At(image, 19, 11), kBtnHighlight);
    EXPECT_EQ(At(image, 1, 1), kWindowFrame);
    EXPECT_EQ(At(image, 18, 10), kBtnFace);
    EXPECT_EQ(At(image, 10, 6), kUsed);
}
