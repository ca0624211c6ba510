/*
 * Paints small pictures in code with QPainter instead of loading image files. MenuPicture and
 * TreePicture pick a drawing by index, on a blank pixmap and mostly with the shared shapes of
 * picturedraw, and the tool button icons are built from the menu pictures. Later strokes cover
 * earlier ones, so the order of the drawing calls matters.
 */
#include "frontend/FrontEndPictures.h"

#include "frontend/components/DiskMapColours.h"
#include "frontend/forms/PictureDrawing.h"
#include "frontend/forms/TlngForm.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

using namespace picturedraw;

// The cases must cover 0 to kMenuPictureCount - 1, because MenuPicture lets those indexes through;
// a missing one would give a null pixmap.
QPixmap DrawMenuPicture(int index) {
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (index) {
    case 0: // new: a blank page with a spark
        Page(p, QRectF(2.5, 1.5, 10, 13), Qt::white);
        p.setPen(QPen(QColor(240, 180, 0), 1.5));
        p.drawLine(QPointF(12, 9), QPointF(15, 12));
        p.drawLine(QPointF(15, 9), QPointF(12, 12));
        p.drawLine(QPointF(13.5, 8.5), QPointF(13.5, 12.5));
        break;
    case 1: // open: an open folder
        OpenFolder(p);
        break;
    case 2: // save: a floppy disk
        Floppy(p);
        break;
    case 3: // create an image: a disk copied into an image file
        Page(p, QRectF(8.5, 0.5, 7, 9), QColor(255, 240, 200));
        Drive(p, QRectF(0.5, 9.5, 10, 6), QColor(0, 200, 0));
        Arrow(p, QPointF(4, 8), QPointF(7, 4.5), QColor(0, 140, 0));
        break;
    case 4: { // schedule: a clock
        // The gradient's centre lies up and left of the clock's centre at (8, 8), which puts the
        // highlight off the middle.
        QRadialGradient face(QPointF(7, 7), 8);
        face.setColorAt(0, Qt::white);
        face.setColorAt(1, QColor(210, 225, 245));
        p.setPen(QPen(QColor(30, 60, 130), 1.5));
        p.setBrush(face);
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setPen(QPen(QColor(20, 20, 20), 1.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 8), QPointF(8, 4));
        p.drawLine(QPointF(8, 8), QPointF(11, 9.5));
        break;
    }
    case 5: // help: a question mark on a blue disc
        HelpDisc(p);
        break;
    default:
        return {};
    }
    return pixmap;
}

// Takes the tree's picture indexes, not the kinds of FormatDisplay::GetFileSystemColour: 7 is teal
// here but blue there. Index 11 and others not listed are white.
QColor PartitionColour(int index) {
    using namespace diskmapcolour;
    switch (index) {
    case 6:
        return kLime;
    case 7:
        return kTeal;
    case 8:
        return kFuchsia;
    case 9:
        return kBlue;
    case 10:
        return kPurple;
    case 12:
        return kYellow;
    case 13:
        return kGray;
    case 14:
        return kOlive;
    case 15:
        return kAqua;
    case 16:
        return kMaroon;
    default:
        return Qt::white;
    }
}

} // namespace

QPixmap MenuPicture(int index, bool colour) {
    // Checked before drawing, so that Grey is not handed a null pixmap for a bad index.
    if (index < 0 || index >= kMenuPictureCount)
        return {};
    const QPixmap picture = DrawMenuPicture(index);
    return colour ? picture : Grey(picture);
}

QIcon ToolButtonIcon(int index) {
    return HotIcon(MenuPicture(index, true));
}

QPixmap TreePicture(int index) {
    if (index < 0)
        return {};
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (index == 0) {
        Computer(p);
    } else if (index == 1 || index == 2) {
        // Indexes 1 and 2 share the drive; 2 then gets a red dot over its upper right corner.
        Drive(p, QRectF(0.5, 4.5, 15, 8), QColor(0, 200, 0));
        if (index == 2) { // marked by the engine's preferences
            p.setPen(QPen(QColor(120, 0, 0), 1));
            p.setBrush(QColor(230, 30, 30));
            p.drawEllipse(QRectF(10.5, 0.5, 5, 5));
        }
    } else {
        // Reached by 3 and up, so indexes without a colour of their own still give a visible white
        // slice.
        PartitionSlice(p, PartitionColour(index));
    }
    return pixmap;
}

QPixmap DiskFixedPicture() {
    return TreePicture(1);
}

QPixmap BannerPicture(int width, int height, const std::string& productShortName) {
    QPixmap pixmap(width, height);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient ground(0, 0, width, height);
    ground.setColorAt(0, QColor(0, 20, 90));
    ground.setColorAt(1, QColor(0, 90, 170));
    p.fillRect(pixmap.rect(), ground);
    // A disk's platter behind the name.
    const QPointF centre(width - height / 2.0, height / 2.0);
    p.setBrush(Qt::NoBrush);
    // Radii grow from 0.12 to 0.48 of the height, so the rings stay inside the banner: at height
    // 40 they run from 4.8 to 19.2. The opacity rises from 32 to 68 towards the outside.
    for (int ring = 1; ring <= 4; ++ring) {
        p.setPen(QPen(QColor(255, 255, 255, 20 + 12 * ring), 1));
        const qreal r = height * 0.12 * ring;
        p.drawEllipse(centre, r, r);
    }
    QFont font;
    font.setBold(true);
    font.setItalic(true);
    // Banners narrower than 90 pixels take the smaller font.
    font.setPixelSize(width >= 90 ? 18 : 14);
    p.setFont(font);
    p.setPen(QColor(0, 0, 0, 120));
    // Four pixels narrower than the banner, which moves the centred name two pixels to the left.
    const QRectF text(0, 0, width - 4, height);
    // The dark copy goes first, one pixel down and right, so that the white name lies on top of
    // its shadow.
    p.drawText(text.translated(1, 1), Qt::AlignCenter, Ansi(productShortName));
    p.setPen(Qt::white);
    p.drawText(text, Qt::AlignCenter, Ansi(productShortName));
    return pixmap;
}

QPixmap BrowseGlyph() {
    QPixmap pixmap = Blank(10, 4);
    QPainter p(&pixmap);
    // Dots start at x 0, 4 and 8 and are 2 wide, which fills the 10-pixel width exactly.
    for (int dot = 0; dot < 3; ++dot)
        p.fillRect(dot * 4, 1, 2, 2, Qt::black);
    return pixmap;
}
