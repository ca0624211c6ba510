#pragma once
// jobplan32's pictures, drawn at run time: icon 128 and the tree's 16 by 16 bitmaps 170 to 185
// (a computer, a hard disk, four drive pictures, then small framed squares in the colours of
// the file-system kinds). A language library may replace them with "icon128.png" and
// "bitmap<id>.png" at its root.

#include <QIcon>
#include <QPixmap>

namespace scheduler {

QIcon SchedulerIcon();
// Bitmap 170 + index, for index 0 to 15.
QPixmap SchedulerBitmap(int index);

} // namespace scheduler
