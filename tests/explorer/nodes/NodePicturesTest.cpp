// The pictures of the trees' nodes: every index the node classes use is drawn, each one its
// own, at both sizes; and a sheet of them all for people to look at.

#include "explorer/nodes/NodePictures.h"

#include "tests/support/Screenshot.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <gtest/gtest.h>
#include <map>

namespace {

// QImage's comparison also looks at the format, so both sides are brought to one format before
// they are compared.
QImage Argb(const QPixmap& pixmap) {
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

int OpaquePixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
    return count;
}

} // namespace

TEST(NodePictures, EveryIndexIsDrawnAndEachDiffers) {
    std::map<int, QImage> drawn;
    for (int i = 1; i < kNodePictureCount; ++i) {
        const QImage small = Argb(NodePicture(i));
        ASSERT_EQ(small.size(), QSize(16, 16)) << i;
        EXPECT_GT(OpaquePixels(small), 40) << i;
        const QImage large = Argb(NodePicture(i, 32));
        ASSERT_EQ(large.size(), QSize(32, 32)) << i;
        // Twice the side is four times the area, so 160 of 1024 pixels is the same share as 40 of
        // 256.
        EXPECT_GT(OpaquePixels(large), 4 * 40) << i;
        // Comparing with the earlier pictures alone still covers each pair once.
        for (const auto& [other, picture] : drawn)
            EXPECT_NE(small, picture) << i << " looks like " << other;
        drawn[i] = small;
    }
    for (int outside : {-1, 0, kNodePictureCount})
        EXPECT_TRUE(NodePicture(outside).isNull()) << outside;
    EXPECT_TRUE(NodePicture(5, 0).isNull());
}

TEST(NodePictures, TheImageListHoldsBothSizes) {
    const std::vector<QIcon> icons = NodeIcons();
    ASSERT_EQ(icons.size(), std::size_t(kNodePictureCount));
    // The empty first entry keeps a picture's index equal to its place in the list.
    EXPECT_TRUE(icons[0].isNull());
    for (int i = 1; i < kNodePictureCount; ++i) {
        const QIcon& icon = icons[std::size_t(i)];
        ASSERT_FALSE(icon.isNull()) << i;
        // Exact equality at both sizes shows that neither is a scaled copy of the other.
        EXPECT_EQ(Argb(icon.pixmap(16)), Argb(NodePicture(i))) << i;
        EXPECT_EQ(Argb(icon.pixmap(32)), Argb(NodePicture(i, 32))) << i;
    }
}

TEST(NodePictures, SheetOfAllPictures) {
    // Each picture at 16 pixels shown four times its size, and at 32 pixels twice its size.
    const int cell = 72, columns = 6, rows = (kNodePictureCount - 1 + columns - 1) / columns;
    // The row count rounds up: 13 pictures in 6 columns take (13 + 5) / 6 = 3 rows. Each row is
    // 160 pixels high, 16 for the number and 72 for each size.
    QPixmap sheet(columns * cell, rows * (2 * cell + 16));
    sheet.fill(Qt::white);
    {
        // The painter lives in its own block so that painting on the sheet has ended before the
        // label takes it.
        QPainter p(&sheet);
        QFont font;
        font.setPixelSize(11);
        p.setFont(font);
        for (int i = 1; i < kNodePictureCount; ++i) {
            // Indices start at 1, so picture 8 falls in the second column of the second row, at x
            // = 72 and y = 160.
            const int x = (i - 1) % columns * cell, y = (i - 1) / columns * (2 * cell + 16);
            p.setPen(Qt::black);
            p.drawText(QRect(x, y, cell, 14), Qt::AlignCenter, QString::number(i));
            p.drawPixmap(QRect(x + 4, y + 16, 64, 64), NodePicture(i));
            p.drawPixmap(QRect(x + 4, y + 16 + cell, 64, 64), NodePicture(i, 32));
        }
    }
    QLabel label;
    label.setPixmap(sheet);
    label.setFixedSize(sheet.size());
    EXPECT_FALSE(jttest::SaveScreenshot(label).empty());
}
