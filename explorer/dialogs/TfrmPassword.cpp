// TfrmPassword.cpp --- the password prompt.

#include "explorer/dialogs/TfrmPassword.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// Builds the form in code: message, entry field and two buttons in a grid. It neither checks nor
// stores the password; the caller reads the field after the form has closed.
TfrmPassword::TfrmPassword(QWidget* owner) : TlngForm(owner) {
    setObjectName("TfrmPassword");
    setWindowTitle(Ansi("Indicar contrase\xf1"
                        "a"));
    lblMessage_ = new QLabel(Ansi("Esta imagen se encuentra protegida por contrase\xf1"
                                  "a."),
                             this);
    lblMessage_->setObjectName("lblMessage");
    lblPassword_ = new QLabel(Ansi("&Contrase\xf1"
                                   "a:"),
                              this);
    lblPassword_->setObjectName("lblPassword");
    edtPassword_ = new QLineEdit(this);
    edtPassword_->setObjectName("edtPassword");
    edtPassword_->setEchoMode(QLineEdit::Password);
    // Makes the label's & shortcut, Alt+C, move the focus to the entry field.
    lblPassword_->setBuddy(edtPassword_);
    btnOK_ = new QPushButton("OK", this);
    btnOK_->setObjectName("btnOK");
    // Enter in the entry field presses OK.
    btnOK_->setDefault(true);
    btnCancel_ = new QPushButton("Cancelar", this);
    btnCancel_->setObjectName("btnCancel");
    // AskPassword compares the modal result with 1, so this value must stay in step with it; the 2
    // of Cancel only has to differ.
    connect(btnOK_, &QPushButton::clicked, this, [this] { done(1); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] { done(2); });
    auto* grid = new QGridLayout(this);
    grid->addWidget(lblMessage_, 0, 0, 1, 2);
    grid->addWidget(lblPassword_, 1, 0);
    grid->addWidget(edtPassword_, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK_);
    buttons->addWidget(btnCancel_);
    grid->addLayout(buttons, 2, 0, 1, 2);
    edtPassword_->setFocus();
    ApplyLanguage(this);
}
