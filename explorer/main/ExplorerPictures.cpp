#include "explorer/main/ExplorerPictures.h"

#include "frontend/forms/PictureDrawing.h"

#include <QPainter>
#include <QPainterPath>

namespace {

using namespace picturedraw;

const QColor kGreen(0, 140, 0);

void Plus(QPainter& p, QPointF centre, const QColor& colour) {
    p.setPen(QPen(colour, 2.5, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(centre - QPointF(3, 0), centre + QPointF(3, 0));
    p.drawLine(centre - QPointF(0, 3), centre + QPointF(0, 3));
}

void Draw(QPainter& p, int index) {
    switch (index) {
    case 0: // copy to an image: a disk copied into an image file
        ImageFile(p, QRectF(8.5, 0.5, 7, 9));
        Drive(p, QRectF(0.5, 9.5, 10, 6), QColor(0, 200, 0));
        Arrow(p, QPointF(4, 8), QPointF(7, 4.5), kGreen);
        break;
    case 1: // restore: files taken out of an image into a folder
        ImageFile(p, QRectF(0.5, 0.5, 8, 10));
        OpenFolder(p, QPointF(3, 3));
        Arrow(p, QPointF(7, 6), QPointF(11, 9), QColor(0, 70, 200));
        break;
    case 2: // properties: a card with lines and a tick box
        p.setPen(QPen(QColor(60, 60, 70), 1));
        p.setBrush(QColor(250, 250, 235));
        p.drawRect(QRectF(1.5, 2.5, 13, 11));
        p.setBrush(QColor(0, 70, 160));
        p.drawRect(QRectF(1.5, 2.5, 13, 2));
        Lines(p, 6, 12, 7.5, 3);
        p.setPen(QPen(kGreen, 1.5));
        p.drawLine(QPointF(3, 8.5), QPointF(4, 10));
        p.drawLine(QPointF(4, 10), QPointF(5.5, 7));
        break;
    case 3: // copy: two pages
        Page(p, QRectF(0.5, 0.5, 9, 11), Qt::white);
        Page(p, QRectF(5.5, 4.5, 9, 11), Qt::white);
        Lines(p, 7, 12, 10.5, 3);
        break;
    case 4: // paste: a page on a clipboard
        p.setPen(QPen(QColor(90, 60, 20), 1));
        p.setBrush(QColor(190, 140, 70));
        p.drawRoundedRect(QRectF(1.5, 2.5, 10, 12), 1, 1);
        p.setBrush(QColor(150, 150, 160));
        p.drawRect(QRectF(4.5, 1.5, 4, 2));
        Page(p, QRectF(6.5, 5.5, 8, 10), Qt::white);
        Lines(p, 8, 12, 10.5, 2);
        break;
    case 5: // delete an image: the image file crossed out
        ImageFile(p, QRectF(2.5, 0.5, 9, 12));
        p.setPen(QPen(QColor(210, 0, 0), 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 8), QPointF(14, 14));
        p.drawLine(QPointF(14, 8), QPointF(8, 14));
        break;
    case 6: { // refresh: a turning arrow
        p.setPen(QPen(kGreen, 2, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(2.5, 2.5, 11, 11), 100 * 16, 290 * 16);
        QPainterPath head;
        head.moveTo(8, 0.5);
        head.lineTo(12, 3);
        head.lineTo(8, 5.5);
        head.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(kGreen);
        p.drawPath(head);
        break;
    }
    case 7: // help
        HelpDisc(p);
        break;
    case 8: // up one level: a folder with an arrow out of it
        OpenFolder(p, QPointF(-1, 2));
        Arrow(p, QPointF(11.5, 9), QPointF(11.5, 2.5), kGreen);
        break;
    case 9: // add a recent entry: an image file with a plus
        ImageFile(p, QRectF(0.5, 0.5, 9, 12));
        Plus(p, QPointF(11.5, 11.5), kGreen);
        break;
    case 10: // verify an image: the image file with a tick
        ImageFile(p, QRectF(0.5, 0.5, 9, 12));
        p.setPen(QPen(kGreen, 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 10.5), QPointF(10.5, 13.5));
        p.drawLine(QPointF(10.5, 13.5), QPointF(15, 6.5));
        break;
    case 11: { // view a file: a page under a magnifying glass
        Page(p, QRectF(0.5, 0.5, 10, 13), Qt::white);
        Lines(p, 2.5, 7.5, 5.5, 3);
        p.setPen(QPen(QColor(40, 40, 40), 1.5));
        p.setBrush(QColor(200, 230, 255, 180));
        p.drawEllipse(QRectF(6.5, 6.5, 6, 6));
        p.setPen(QPen(QColor(40, 40, 40), 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 12), QPointF(14.5, 14.5));
        break;
    }
    default:
        break;
    }
}

} // namespace

QPixmap ExplorerPicture(int index) {
    if (index < 0 || index >= kExplorerPictureCount)
        return {};
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    Draw(p, index);
    return pixmap;
}

QIcon ExplorerToolIcon(int index) {
    return HotIcon(ExplorerPicture(index));
}
