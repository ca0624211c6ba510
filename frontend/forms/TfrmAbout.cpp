/*
 * Builds a fixed-size dialog with hand-placed parts and shows two lines of product text. Fill and
 * the line setters only store the lines; showEvent joins them and puts them in the text box, so
 * they must be set before the dialog is shown. The button, and reject for Esc and the close box,
 * end with Accepted.
 */
#include "frontend/forms/TfrmAbout.h"

#include "engine/support/ProductSettings.h"
#include "frontend/forms/ExeFolder.h"
#include "frontend/forms/Picture.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

TfrmAbout::TfrmAbout(QWidget* owner) : TlngForm(owner) {
    setObjectName("TfrmAbout");
    setWindowTitle("About");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(448, 299);
    imgAbout_ = new QLabel(this);
    imgAbout_->setObjectName("imgAbout");
    imgAbout_->setGeometry(8, 8, 128, 256);
    QPixmap picture = LoadBitmapFile(GetExeFolder() + "TRAbout.jtg");
    if (picture.isNull())
        picture = BuiltInPicture(128, 256, GetProductSettings().ProductShortName);
    imgAbout_->setPixmap(picture);
    mmoText_ = new QPlainTextEdit(this);
    mmoText_->setObjectName("mmoText");
    mmoText_->setReadOnly(true);
    mmoText_->setFocusPolicy(Qt::NoFocus);
    mmoText_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette face = mmoText_->palette();
    // The text ground takes the window's colour, so the box looks like part of the dialog rather
    // than a field to edit.
    face.setColor(QPalette::Base, face.color(QPalette::Window));
    mmoText_->setPalette(face);
    mmoText_->setGeometry(144, 8, 296, 256);
    btnOk_ = new QPushButton("Aceptar", this);
    btnOk_->setObjectName("btnOk");
    btnOk_->setGeometry(365, 268, 75, 25);
    btnOk_->setDefault(true);
    connect(btnOk_, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
}

void TfrmAbout::SetCaption(const std::string& caption) {
    setWindowTitle(Ansi(caption));
}

void TfrmAbout::Fill(const ProductSettings& product) {
    SetCaption("Acerca de " + product.ProductShortName);
    SetProductLine(product.ProductName);
    // The accented letters are single bytes, as in Windows-1252, rather than UTF-8, so the line
    // has to pass through Ansi before Qt shows it.
    SetVersionLine("Versi\xF3n " + product.VersionNumber + " n\xFAmero " + BuildNumber());
}

std::string TfrmAbout::BuildNumber() {
    return JT_BUILD_NUMBER;
}

void TfrmAbout::reject() {
    // The one button is also the cancel button: Esc closes with OK too.
    done(QDialog::Accepted);
}

void TfrmAbout::showEvent(QShowEvent* event) {
    mmoText_->setPlainText(Ansi(productLine_ + "\n" + versionLine_));
    TlngForm::showEvent(event);
}
