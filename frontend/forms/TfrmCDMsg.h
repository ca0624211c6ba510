#pragma once
// The notice about CD drives, with a box that switches it off: OK keeps the choice as the flag
// "CDShowMsgWindow" in the key given (under HKEY_CURRENT_USER); Cancel writes nothing.

#include "frontend/forms/TlngForm.h"

#include <string>

class QCheckBox;
class QLabel;
class QPushButton;

class TfrmCDMsg : public TlngForm {
public:
    TfrmCDMsg(QWidget* owner, const std::string& caption, const std::string& drives,
              const std::string& message, const std::string& registryKey);

    QCheckBox* DontShowBox() const { return cbDontShow_; }
    QPushButton* OkButton() const { return btnOK_; }
    QPushButton* CancelButton() const { return btnCancel_; }

    // Esc and the close box answer Cancel, as the Cancel button does.
    void reject() override { done(2); }

private:
    void btnOKClick();

    std::string registryKey_;
    QLabel* lblCDDrives_;
    QLabel* lblMsg_;
    QCheckBox* cbDontShow_;
    QPushButton* btnOK_;
    QPushButton* btnCancel_;
};
