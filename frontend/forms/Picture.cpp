/*
 * Loads a picture from a file or paints one; callers turn to BuiltInPicture when LoadBitmapFile
 * returns a null pixmap.
 */
#include "frontend/forms/Picture.h"

#include "frontend/forms/TlngForm.h"

#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

QPixmap LoadBitmapFile(const std::string& path) {
    const QString name = QString::fromStdString(path);
    if (!QFile::exists(name))
        return {};
    QImage image;
    // Naming the format makes Qt read the file as a bitmap even when its extension is not bmp, as
    // with .jtg.
    if (!image.load(name, "BMP"))
        return {};
    return QPixmap::fromImage(image);
}

QPixmap BuiltInPicture(int width, int height, const std::string& title) {
    QPixmap pixmap(width, height);
    QPainter painter(&pixmap);
    QLinearGradient ground(0, 0, 0, height);
    ground.setColorAt(0, QColor(0, 32, 128));
    ground.setColorAt(1, QColor(0, 128, 192));
    painter.fillRect(pixmap.rect(), ground);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    // A picture 400 wide gets 24 points, one 128 wide gets 14.
    font.setPointSize(width >= 200 ? 24 : 14);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter | Qt::TextWordWrap, Ansi(title));
    return pixmap;
}
