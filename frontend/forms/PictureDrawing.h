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
// A thick arrow with its head at `to`.
void Arrow(QPainter& p, QPointF from, QPointF to, const QColor& colour);
// An open folder in the rectangle (1, 3) to (15, 14) moved by `offset`.
void OpenFolder(QPainter& p, QPointF offset = {});
// A question mark on a blue disc.
void HelpDisc(QPainter& p);
// The picture without its colour.
QPixmap Grey(const QPixmap& colour);
// A tool button's icon: grey normally, in colour under the pointer.
QIcon HotIcon(const QPixmap& colour);

} // namespace picturedraw
