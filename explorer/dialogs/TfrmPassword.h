/*
 * Modal password form: the caller runs it, takes 1 as OK and 2 as Cancel, and then reads the typed
 * text through edtPassword().
 */
#pragma once
// The prompt for an image's password.

#include "frontend/forms/TlngForm.h"

class QLabel;
class QLineEdit;
class QPushButton;

class TfrmPassword : public TlngForm {
public:
    explicit TfrmPassword(QWidget* owner);

    QLineEdit* edtPassword() const { return edtPassword_; }
    QPushButton* btnOK() const { return btnOK_; }
    QPushButton* btnCancel() const { return btnCancel_; }

private:
    QLabel* lblMessage_;
    QLabel* lblPassword_;
    QLineEdit* edtPassword_;
    QPushButton* btnOK_;
    QPushButton* btnCancel_;
};
