#pragma once
// Drawing pieces both window programs use for their built-in 16 x 16 pictures.

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPointF>
#include <QRectF>

namespace picturedraw {

constexpr int kSide = 16;

// A transparent pixmap.
QPixmap Blank(int width = kSide, int height = kSide);
// A sheet of paper with a folded corner.
void Page(QPainter& p, const QRectF& r, const QColor& fill);
// A hard disk seen from the front, its light in `led`.
void Drive(QPainter& p, const QRectF& r, const QColor& led);
// `count` lines of text, two pixels apart, the first at `top`.
void Lines(QPainter& p, qreal left, qreal right, qreal top, int count);
// A thick arrow with its head at `to`.
void Arrow(QPainter& p, QPointF from, QPointF to, const QColor& colour);
// A folder's outline, back and front colours.
struct FolderColours {
    QColor edge, back, front;
};
inline const FolderColours kManilaFolder{QColor(150, 100, 0), QColor(230, 180, 40),
                                         QColor(255, 215, 90)};
// An open folder in the rectangle (1, 3) to (15, 14) moved by `offset`.
void OpenFolder(QPainter& p, QPointF offset = {}, const FolderColours& colours = kManilaFolder);
// A closed folder in the same rectangle.
void ClosedFolder(QPainter& p, QPointF offset = {}, const FolderColours& colours = kManilaFolder);
// An image file: a page in the image's paper colour with a small disk on it.
void ImageFile(QPainter& p, const QRectF& r);
// A computer's screen on its stand, filling the square.
void Computer(QPainter& p);
// A floppy disk filling the square.
void Floppy(QPainter& p);
// A slice of a disk in its file system's colour, across the square.
void PartitionSlice(QPainter& p, const QColor& colour);
// A question mark on a blue disc.
void HelpDisc(QPainter& p);
// The picture without its colour.
QPixmap Grey(const QPixmap& colour);
// A tool button's icon: grey normally, in colour under the pointer.
QIcon HotIcon(const QPixmap& colour);

} // namespace picturedraw
