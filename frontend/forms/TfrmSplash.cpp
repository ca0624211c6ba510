/*
 * Sizes a frameless window to its picture, loaded or painted, and centres it on the primary
 * screen.
 */
#include "frontend/forms/TfrmSplash.h"

#include "engine/support/ProductSettings.h"
#include "frontend/forms/ExeFolder.h"
#include "frontend/forms/Picture.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

TfrmSplash::TfrmSplash(QWidget* owner)
    : QWidget(owner, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setObjectName("Splash");
    imgSplash_ = new QLabel(this);
    imgSplash_->setObjectName("imgSplash");
    imgSplash_->setAlignment(Qt::AlignCenter);
    QPixmap picture = LoadBitmapFile(GetExeFolder() + "TRSplash.jtg");
    if (picture.isNull())
        picture = BuiltInPicture(400, 240, GetProductSettings().ProductName);
    imgSplash_->setPixmap(picture);
    imgSplash_->resize(picture.size());
    setFixedSize(picture.size());
    // On a 1920 by 1080 screen with its origin at 0, a 400 by 240 picture goes to 959 - 199 = 760
    // and 539 - 119 = 420.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void TfrmSplash::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // repaint asks for drawing at once, where update would wait for the event loop to run.
    repaint();
}
