/*
 * Checks the front end's small pictures by their pixels: size, number of colours, grey against
 * coloured versions, and the fill that tells file systems apart. No reference images are compared,
 * so a picture can be redrawn as long as these properties hold. The last test paints the pictures
 * on one sheet and saves it for viewing.
 */
#include "frontend/FrontEndPictures.h"

#include "frontend/components/DiskMapColours.h"
#include "tests/support/Screenshot.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <gtest/gtest.h>
#include <set>

namespace {

// Only fully opaque pixels count, so a transparent background or a soft edge adds no colour to the
// set.
std::set<QRgb> Colours(const QPixmap& pixmap) {
    std::set<QRgb> colours;
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255)
                colours.insert(image.pixel(x, y));
    return colours;
}

} // namespace

TEST(FrontEndPictures, MenuPicturesInColourAndGrey) {
    for (int i = 0; i < kMenuPictureCount; ++i) {
        const QPixmap colour = MenuPicture(i, true), grey = MenuPicture(i, false);
        ASSERT_EQ(colour.size(), QSize(16, 16)) << i;
        ASSERT_EQ(grey.size(), QSize(16, 16)) << i;
        const std::set<QRgb> colours = Colours(colour);
        EXPECT_GE(colours.size(), 3u) << i;
        // One pixel with unequal channels is enough to prove colour, while the grey version must
        // have equal channels in its whole set.
        EXPECT_TRUE(std::any_of(colours.begin(), colours.end(), [](QRgb c) {
            return qRed(c) != qGreen(c) || qGreen(c) != qBlue(c);
        })) << i;
        for (QRgb c : Colours(grey))
            EXPECT_TRUE(qRed(c) == qGreen(c) && qGreen(c) == qBlue(c)) << i;
        // The tool button turns to colour under the pointer.
        const QIcon icon = ToolButtonIcon(i);
        EXPECT_EQ(icon.pixmap(16, QIcon::Normal).toImage(), grey.toImage()) << i;
        EXPECT_EQ(icon.pixmap(16, QIcon::Active).toImage(), colour.toImage()) << i;
    }
    // An index just outside either end gives a null pixmap, so callers can test for it with
    // isNull.
    EXPECT_TRUE(MenuPicture(-1, true).isNull());
    EXPECT_TRUE(MenuPicture(kMenuPictureCount, true).isNull());
}

TEST(FrontEndPictures, PartitionPicturesTakeTheirFileSystemColour) {
    using namespace diskmapcolour;
    const std::pair<int, QColor> table[] = {
        {6, kLime},  {7, kTeal},   {8, kFuchsia}, {9, kBlue},    {10, kPurple},  {12, kYellow},
        {13, kGray}, {14, kOlive}, {15, kAqua},   {16, kMaroon}, {11, Qt::white}};
    for (const auto& [index, colour] : table) {
        const QImage image = TreePicture(index).toImage();
        ASSERT_EQ(image.size(), QSize(16, 16)) << index;
        // The centre pixel stands for the fill, which leaves the picture free to have a border.
        // Building a QColor from the pixel ignores alpha, so just red, green and blue are
        // compared.
        EXPECT_EQ(QColor(image.pixel(8, 8)), colour) << index;
    }
    for (int index : {0, 1, 2})
        EXPECT_GE(Colours(TreePicture(index)).size(), 4u) << index;
    // Pictures 1 and 2 must be distinguishable, and the fixed disk picture must be the same
    // drawing as 1.
    EXPECT_NE(TreePicture(1).toImage(), TreePicture(2).toImage());
    EXPECT_EQ(DiskFixedPicture().toImage(), TreePicture(1).toImage());
    EXPECT_TRUE(TreePicture(-1).isNull());
}

TEST(FrontEndPictures, SheetOfAllPictures) {
    // Every picture four times its size, for people to look at.
    const int cell = 16 * 4 + 8, columns = 7;
    // A cell is 72 pixels, which makes the sheet 504 by 420. The 60 pixels under the five rows
    // hold the banners, which are 47 high and start 4 down.
    QPixmap sheet(cell * columns, cell * 5 + 60);
    sheet.fill(QColor(0xC0, 0xC0, 0xC0));
    {
        // The painter lives in its own block so that painting has ended before the label takes the
        // pixmap.
        QPainter p(&sheet);
        auto place = [&](int row, int column, const QPixmap& picture) {
            p.drawPixmap(QRect(column * cell + 4, row * cell + 4, 64, 64), picture);
        };
        // Menu pictures don't wrap, so more than seven would run off the right edge.
        for (int i = 0; i < kMenuPictureCount; ++i) {
            place(0, i, MenuPicture(i, true));
            place(1, i, MenuPicture(i, false));
        }
        // Tree pictures wrap after seven columns: picture 8 lands in row 3, column 1. Rows 2 to 4
        // have room for 21.
        for (int i = 0; i < kTreePictureCount; ++i)
            place(2 + i / columns, i % columns, TreePicture(i));
        const QPixmap banner1 = BannerPicture(96, 47, "Tempra");
        const QPixmap banner2 = BannerPicture(69, 47, "Tempra");
        EXPECT_EQ(banner1.size(), QSize(96, 47));
        EXPECT_EQ(banner2.size(), QSize(69, 47));
        p.drawPixmap(4, 5 * cell + 4, banner1);
        p.drawPixmap(110, 5 * cell + 4, banner2);
        p.drawPixmap(190, 5 * cell + 20, BrowseGlyph());
    }
    QLabel label;
    label.setPixmap(sheet);
    EXPECT_FALSE(jttest::SaveScreenshot(label).empty());
}
