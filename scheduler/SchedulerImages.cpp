/*
 * Each picture is looked for first in the resource root that LoadLanguageLibrary fills, and
 * painted here when it is not there. Results are not cached, so a library must be loaded before
 * the pictures are fetched. QPixmap also needs the GUI application object to exist.
 */
#include "scheduler/SchedulerImages.h"

#include <QFile>
#include <QPainter>

namespace scheduler {
namespace {

// A null pixmap means that there is no replacement, which sends the callers on to their own
// drawing.
QPixmap FromLibrary(const QString& name) {
    const QString path = ":/JobPlanRes/" + name;
    return QFile::exists(path) ? QPixmap(path) : QPixmap();
}

void DrawComputer(QPainter& p) {
    p.setPen(Qt::black);
    p.setBrush(QColor(192, 192, 192));
    p.drawRect(2, 1, 11, 9);
    p.setBrush(QColor(0, 128, 128));
    p.drawRect(4, 3, 7, 5);
    p.setBrush(QColor(192, 192, 192));
    p.drawRect(1, 12, 13, 3);
}

void DrawDisk(QPainter& p, const QColor& light) {
    p.setPen(Qt::black);
    p.setBrush(QColor(160, 160, 160));
    p.drawRect(1, 5, 13, 6);
    // With a one-pixel pen drawRect covers one pixel more each way; without it the light is
    // exactly 2 by 2.
    p.setPen(Qt::NoPen);
    p.setBrush(light);
    p.drawRect(11, 8, 2, 2);
}

} // namespace

QIcon SchedulerIcon() {
    QPixmap own = FromLibrary("icon128.png");
    if (!own.isNull())
        return QIcon(own);
    QPixmap icon(32, 32);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawRect(3, 5, 25, 23);
    p.setBrush(QColor(0, 0, 128));
    p.drawRect(3, 5, 25, 5);
    p.setPen(QColor(128, 0, 0));
    // Columns start at 6, 11, 16 and 21 and rows at 13, 18 and 23, which keeps all twelve day
    // boxes inside the sheet's frame.
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col)
            p.drawRect(6 + col * 5, 13 + row * 5, 3, 3);
    return QIcon(icon);
}

QPixmap SchedulerBitmap(int index) {
    QPixmap own = FromLibrary(QString("bitmap%1.png").arg(170 + index));
    if (!own.isNull())
        return own;
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::white);
    QPainter p(&pixmap);
    // The order follows the picture index from 6 on: NTFS has image 8, so it takes squares[2],
    // magenta. An index outside 0 to 15 leaves the bitmap plain white.
    static const QColor squares[10] = {
        QColor(0, 128, 0),   QColor(0, 128, 128), QColor(255, 0, 255),   QColor(0, 0, 255),
        QColor(128, 0, 128), QColor(255, 255, 0), QColor(128, 128, 128), QColor(128, 128, 0),
        QColor(0, 255, 255), QColor(128, 0, 0)};
    if (index == 0) {
        DrawComputer(p);
    } else if (index >= 1 && index <= 5) {
        DrawDisk(p, index == 1 ? QColor(0, 255, 0) : QColor(255, 128, 0));
    } else if (index >= 6 && index <= 15) {
        p.setPen(Qt::black);
        p.setBrush(squares[index - 6]);
        p.drawRect(3, 3, 9, 9);
    }
    return pixmap;
}

} // namespace scheduler
