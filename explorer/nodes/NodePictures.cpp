/*
 * Paints the explorer's small pictures in code instead of loading them from image files. NodeIcons
 * asks NodePicture for each index in two sizes; NodePicture checks its arguments, prepares a
 * pixmap and a scaled painter, and passes both on to Draw, which picks the shapes by index. The
 * shapes are laid out on a square of kSide units, so coordinates here are units and not pixels of
 * the result. Later shapes cover earlier ones, which makes the order of the calls part of each
 * picture.
 */
#include "explorer/nodes/NodePictures.h"

#include "frontend/components/DiskMapColours.h"
#include "frontend/forms/PictureDrawing.h"

#include <QPainter>
#include <QRadialGradient>

namespace {

using namespace picturedraw;

const QColor kLed(0, 200, 0);
const QColor kRestoreArrow(0, 140, 0);
// Folders inside a partition are set apart from the host's by their colour.
const FolderColours kPartitionFolder{QColor(30, 80, 140), QColor(110, 160, 220),
                                     QColor(170, 205, 245)};

void FixedDrive(QPainter& p) {
    Drive(p, QRectF(0.5, 4.5, 15, 8), kLed);
}

// `at` is the top left corner of the lock, which takes up about 6 by 7 units.
void Padlock(QPainter& p, QPointF at) {
    p.setPen(QPen(QColor(90, 90, 90), 1.5));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, so this is the upper half of the ellipse.
    // Its ends lie at y + 2.5, where the lock's body begins.
    p.drawArc(QRectF(at.x() + 1, at.y(), 4, 5), 0, 180 * 16);
    p.setPen(QPen(QColor(120, 80, 0), 1));
    p.setBrush(QColor(240, 190, 30));
    p.drawRect(QRectF(at.x() + 0.5, at.y() + 2.5, 5, 4));
}

void FilePage(QPainter& p) {
    Page(p, QRectF(2.5, 0.5, 11, 15), Qt::white);
    Lines(p, 4.5, 11.5, 6.5, 4);
}

// A downward arrow at the top right: restored from an image.
void RestoredMark(QPainter& p) {
    Arrow(p, QPointF(12.5, 0.5), QPointF(12.5, 5), kRestoreArrow);
}

// Takes the picture index itself, not an offset from the first partition picture. 18 has no case
// of its own and gets the default colour.
QColor PartitionColour(int index) {
    using namespace diskmapcolour;
    switch (index) {
    case 11:
        return kLime; // FAT12 / FAT16
    case 12:
        return kTeal; // FAT32
    case 13:
        return kFuchsia; // NTFS
    case 14:
        return kBlue; // HPFS
    case 15:
        return kPurple; // Linux
    case 16:
        return kMaroon; // Linux swap
    case 17:
        return kOlive; // unformatted
    default:
        return kYellow; // other
    }
}

// The numbers are the node classes' picture indexes, so a case cannot be renumbered without
// changing the nodes that use it.
void Draw(QPainter& p, int index) {
    switch (index) {
    case 1:
        Computer(p);
        break;
    case 2: // hidden partitions: a faded disk under a lock
        p.setOpacity(0.5);
        FixedDrive(p);
        // Full opacity has to be back before the lock is drawn, or the lock would be faded like
        // the disk.
        p.setOpacity(1);
        Padlock(p, QPointF(9.5, 0.5));
        break;
    case 3:
        Floppy(p);
        break;
    case 4: { // removable: a cartridge in a drive's slot
        p.setPen(QPen(QColor(40, 40, 50), 1));
        p.setBrush(QColor(70, 70, 80));
        p.drawRect(QRectF(3.5, 1.5, 9, 7));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(5.5, 2.5, 5, 2));
        // Drawn after the cartridge, whose lower edge at 8.5 reaches below the drive's top at 7.5,
        // so the cartridge appears to stick in the slot.
        Drive(p, QRectF(0.5, 7.5, 15, 7), QColor(255, 150, 0));
        break;
    }
    case 5:
        FixedDrive(p);
        break;
    case 6: { // CD-ROM: a disc over a drive
        QRadialGradient disc(QPointF(8, 5.5), 5.5);
        disc.setColorAt(0, Qt::white);
        disc.setColorAt(0.6, QColor(200, 220, 240));
        disc.setColorAt(1, QColor(230, 200, 240));
        p.setPen(QPen(QColor(110, 110, 130), 1));
        p.setBrush(disc);
        p.drawEllipse(QRectF(2.5, 0.5, 11, 11));
        p.setBrush(QColor(240, 240, 240));
        p.drawEllipse(QRectF(6.5, 4.5, 3, 3));
        // The disc reaches down to 11.5 and the drive starts at 8.5, so the drive goes on top and
        // hides the disc's lower edge.
        Drive(p, QRectF(0.5, 8.5, 15, 7), kLed);
        break;
    }
    case 7: // network drive: a disk on a cable
        Drive(p, QRectF(0.5, 0.5, 15, 8), kLed);
        p.setPen(QPen(QColor(40, 40, 40), 1.5));
        p.drawLine(QPointF(8, 8.5), QPointF(8, 13.5));
        p.drawLine(QPointF(1, 13.5), QPointF(15, 13.5));
        p.setPen(QPen(QColor(0, 90, 0), 1));
        p.setBrush(QColor(80, 200, 80));
        p.drawRect(QRectF(6, 12, 4, 3));
        break;
    case 8:
        ClosedFolder(p);
        break;
    case 9:
        OpenFolder(p);
        break;
    case 10:
        ImageFile(p, QRectF(2.5, 0.5, 11, 15));
        break;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
        PartitionSlice(p, PartitionColour(index));
        break;
    case 19:
        ClosedFolder(p, {}, kPartitionFolder);
        break;
    case 20:
        OpenFolder(p, {}, kPartitionFolder);
        break;
    case 21:
        FilePage(p);
        break;
    case 22:
        // The folder is moved one unit left and down to make room for the arrow at the top right.
        ClosedFolder(p, QPointF(-1, 1));
        RestoredMark(p);
        break;
    case 23:
        OpenFolder(p, QPointF(-1, 1));
        RestoredMark(p);
        break;
    case 24:
        FilePage(p);
        RestoredMark(p);
        break;
    default:
        break;
    }
}

} // namespace

QPixmap NodePicture(int index, int side) {
    if (index <= 0 || index >= kNodePictureCount || side <= 0)
        return {};
    QPixmap pixmap = Blank(side, side);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The qreal casts keep the fraction: a side of 24 on the 16-unit square scales by 1.5, where
    // whole numbers would give 1.
    p.scale(side / qreal(kSide), side / qreal(kSide));
    Draw(p, index);
    return pixmap;
}

std::vector<QIcon> NodeIcons() {
    // Index 0 keeps its place as an empty icon, so a node's picture index can be used as the
    // position in this vector without an offset.
    std::vector<QIcon> icons(kNodePictureCount);
    for (int i = 1; i < kNodePictureCount; ++i)
        for (int side : {kSide, 2 * kSide})
            icons[i].addPixmap(NodePicture(i, side));
    return icons;
}
