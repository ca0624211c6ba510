/*
 * Paints small icons from vector shapes on a painter the caller supplies, and turns finished
 * pixmaps into grey copies and tool button icons. Blank gives the transparent pixmap to draw on,
 * the shape functions add to it, and ImageFile builds on Page. The folder functions and HelpDisc
 * restore the painter, while the other shapes leave their own pen and brush set, so a caller must
 * set its own again after them.
 */
#include "frontend/forms/PictureDrawing.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace picturedraw {

QPixmap Blank(int width, int height) {
    QPixmap pixmap(width, height);
    // A new QPixmap holds undefined pixels until it is filled, so skipping this would leave
    // rubbish around the drawing.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

void Page(QPainter& p, const QRectF& r, const QColor& fill) {
    QPainterPath page;
    // A page 12 wide has a fold of 4. The outline cuts that corner along its diagonal, and the
    // grey triangle covers the inner half of the square.
    const qreal fold = r.width() / 3;
    page.moveTo(r.left(), r.top());
    page.lineTo(r.right() - fold, r.top());
    page.lineTo(r.right(), r.top() + fold);
    page.lineTo(r.right(), r.bottom());
    page.lineTo(r.left(), r.bottom());
    page.closeSubpath();
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.setBrush(fill);
    p.drawPath(page);
    p.setBrush(QColor(215, 215, 215));
    QPainterPath corner;
    corner.moveTo(r.right() - fold, r.top());
    corner.lineTo(r.right() - fold, r.top() + fold);
    corner.lineTo(r.right(), r.top() + fold);
    corner.closeSubpath();
    p.drawPath(corner);
}

void Drive(QPainter& p, const QRectF& r, const QColor& led) {
    QLinearGradient body(r.topLeft(), r.bottomLeft());
    body.setColorAt(0, QColor(225, 225, 230));
    body.setColorAt(1, QColor(140, 140, 150));
    p.setPen(QPen(QColor(60, 60, 70), 1));
    p.setBrush(body);
    p.drawRoundedRect(r, 1.5, 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(led);
    p.drawRect(QRectF(r.right() - 4, r.bottom() - 3, 2, 1.5));
    p.setPen(QPen(QColor(90, 90, 100), 1));
    p.drawLine(QPointF(r.left() + 2, r.bottom() - 2.5), QPointF(r.left() + 7, r.bottom() - 2.5));
}

void Lines(QPainter& p, qreal left, qreal right, qreal top, int count) {
    p.setPen(QPen(QColor(70, 70, 120), 1));
    // Three lines from top 5 lie at 5, 7 and 9; a count of 0 draws none.
    for (int line = 0; line < count; ++line)
        p.drawLine(QPointF(left, top + 2 * line), QPointF(right, top + 2 * line));
}

void Arrow(QPainter& p, QPointF from, QPointF to, const QColor& colour) {
    p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, to);
    // d is the unit direction and n its perpendicular. For an arrow from (0, 0) to (10, 0) they
    // are (1, 0) and (0, 1), so the tip lies at (12, 0), 2 past the end point, and the base
    // corners at (8, 3) and (8, -3). The floor of 1.0 prevents a division by zero when both ends
    // coincide.
    const QPointF d = (to - from) / std::max(1.0, std::hypot((to - from).x(), (to - from).y()));
    const QPointF n(-d.y(), d.x());
    QPainterPath head;
    head.moveTo(to + d * 2);
    head.lineTo(to - d * 2 + n * 3);
    head.lineTo(to - d * 2 - n * 3);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(head);
}

namespace {

// Moves the painter to `offset` and draws the folder's tab in its back colour.
void FolderTab(QPainter& p, QPointF offset, const FolderColours& colours) {
    // The translation, pen and brush outlive this call: both folder functions draw on with them
    // and undo them through their own save and restore.
    p.translate(offset);
    p.setPen(QPen(colours.edge, 1));
    p.setBrush(colours.back);
    p.drawRect(QRectF(1.5, 3.5, 6, 2));
}

} // namespace

void OpenFolder(QPainter& p, QPointF offset, const FolderColours& colours) {
    p.save();
    FolderTab(p, offset, colours);
    p.drawRect(QRectF(1.5, 4.5, 11, 9));
    QPainterPath flap;
    flap.moveTo(4, 7.5);
    flap.lineTo(15, 7.5);
    flap.lineTo(12.5, 13.5);
    flap.lineTo(1.5, 13.5);
    flap.closeSubpath();
    p.setBrush(colours.front);
    p.drawPath(flap);
    p.restore();
}

void ClosedFolder(QPainter& p, QPointF offset, const FolderColours& colours) {
    p.save();
    FolderTab(p, offset, colours);
    p.setBrush(colours.front);
    p.drawRect(QRectF(1.5, 5.5, 13, 8));
    p.setPen(QPen(colours.back.lighter(130), 1));
    p.drawLine(QPointF(2.5, 6.5), QPointF(13.5, 6.5));
    p.restore();
}

void ImageFile(QPainter& p, const QRectF& r) {
    Page(p, r, QColor(255, 240, 200));
    p.setPen(QPen(QColor(60, 60, 70), 1));
    p.setBrush(QColor(170, 170, 180));
    p.drawRect(QRectF(r.left() + 2, r.bottom() - 4, r.width() - 4, 2.5));
}

void Computer(QPainter& p) {
    p.setPen(QPen(QColor(60, 60, 70), 1));
    p.setBrush(QColor(200, 200, 205));
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 10), 1, 1);
    QLinearGradient screen(QPointF(3, 3), QPointF(13, 10));
    screen.setColorAt(0, QColor(90, 170, 255));
    screen.setColorAt(1, QColor(0, 60, 160));
    p.setPen(Qt::NoPen);
    p.setBrush(screen);
    p.drawRect(QRectF(3, 3, 10, 7));
    p.setPen(QPen(QColor(60, 60, 70), 1));
    p.setBrush(QColor(170, 170, 175));
    p.drawRect(QRectF(6.5, 11.5, 3, 2));
    p.drawRect(QRectF(3.5, 13.5, 9, 1.5));
}

void Floppy(QPainter& p) {
    p.setPen(QPen(QColor(20, 30, 90), 1));
    p.setBrush(QColor(40, 70, 170));
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 1, 1);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(4.5, 1.5, 7, 5));
    p.setBrush(QColor(190, 195, 205));
    p.drawRect(QRectF(4.5, 9.5, 7, 5));
    p.setBrush(QColor(40, 70, 170));
    p.drawRect(QRectF(6.5, 10.5, 2, 3));
}

void PartitionSlice(QPainter& p, const QColor& colour) {
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(0.5, 3.5, 15, 9));
    // Dropping the pen leaves an even gap of 1.5 between the frame's path and the coloured bar.
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRect(QRectF(2, 5, 12, 6));
}

void HelpDisc(QPainter& p) {
    p.save();
    p.setPen(QPen(QColor(10, 50, 140), 1));
    p.setBrush(QColor(40, 110, 220));
    p.drawEllipse(QRectF(1, 1, 14, 14));
    QFont font;
    // A pixel size keeps the mark at 12 of the 16 pixels whatever the screen's resolution, unlike
    // a point size.
    font.setPixelSize(12);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, "?");
    p.restore();
}

QPixmap Grey(const QPixmap& colour) {
    // ARGB32 stores one QRgb per pixel with the colour not multiplied by alpha, which the pointer
    // cast and the grey sum below rely on.
    QImage image = colour.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // qGray weighs green most and blue least, so pure blue 255 becomes 39; alpha is kept
            // so that transparent parts stay transparent.
            const int g = qGray(line[x]);
            line[x] = qRgba(g, g, g, qAlpha(line[x]));
        }
    }
    return QPixmap::fromImage(image);
}

QIcon HotIcon(const QPixmap& colour) {
    QIcon icon;
    icon.addPixmap(Grey(colour), QIcon::Normal);
    icon.addPixmap(colour, QIcon::Active);
    return icon;
}

} // namespace picturedraw
