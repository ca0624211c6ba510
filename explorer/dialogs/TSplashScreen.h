#pragma once
// The explorer's splash window, shown while the main window is created: "IESplash.jtg" beside
// the program when it can be read as a bitmap, else the built-in picture, with "Cargando.
// Espere..." over its top left corner.

#include "frontend/forms/TlngForm.h"

class QLabel;

class TSplashScreen : public TlngForm {
public:
    explicit TSplashScreen(QWidget* owner);

    QLabel* imgSplash() const { return imgSplash_; }
    QLabel* LoadingLbl() const { return loadingLbl_; }

private:
    QLabel* imgSplash_;
    QLabel* loadingLbl_;
};
