// TSplashScreen.cpp --- the explorer's splash window.

#include "explorer/dialogs/TSplashScreen.h"

#include "engine/support/ProductSettings.h"
#include "frontend/forms/ExeFolder.h"
#include "frontend/forms/Picture.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

namespace {

// These sizes apply to the built-in picture only; a picture loaded from the file keeps its own
// size, and the window follows it.
constexpr int kPictureWidth = 458;
constexpr int kPictureHeight = 338;

} // namespace

TSplashScreen::TSplashScreen(QWidget* owner) : TlngForm(owner) {
    setObjectName("TSplashScreen");
    setWindowTitle("%s");
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    imgSplash_ = new QLabel(this);
    imgSplash_->setObjectName("imgSplash");
    // An unreadable file leaves the built-in picture.
    QPixmap picture = LoadBitmapFile(GetExeFolder() + "IESplash.jtg");
    if (picture.isNull())
        picture = BuiltInPicture(kPictureWidth, kPictureHeight, GetProductSettings().ProductName);
    imgSplash_->setPixmap(picture);
    imgSplash_->resize(picture.size());
    loadingLbl_ = new QLabel(Ansi("Cargando. Espere..."), this);
    loadingLbl_->setObjectName("LoadingLbl");
    // Lets the picture show through behind the text.
    loadingLbl_->setAttribute(Qt::WA_TranslucentBackground);
    loadingLbl_->move(0, 0);
    loadingLbl_->raise();
    // Must come before the centring below, which uses the window's rectangle.
    setFixedSize(picture.size());
    // Without a screen the window stays where it is. On a 1920 x 1080 screen at the origin, the
    // built-in picture puts the corner at 959 - 228 = 731 across and 539 - 168 = 371 down.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    ApplyLanguage(this);
}
