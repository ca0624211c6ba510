#pragma once
// The advanced options dialog: edits the caller's options record, which it writes only when
// the user confirms (OK, or Yes to the question on closing) and the input is sound.

#include "frontend/AdvancedEditor.h"
#include "frontend/forms/TlngForm.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TfrmAdvanced : public TlngForm {
public:
    TfrmAdvanced(QWidget* owner, AdvancedOptions* options);

    const AdvancedEditor& Editor() const { return editor_; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void cbSplitImageClick();
    void cbUsePasswordClick();
    void btnOKClick();
    // The editor's view from the controls, and the focus it asks for back.
    void ReadControls();
    void ApplyFocus();

    AdvancedEditor editor_;
    QCheckBox* cbCheckFileSystemErrors_;
    QCheckBox* cbVerifyDiskWrites_;
    QCheckBox* cbVerifyImageContents_;
    QRadioButton* rbHighCompression_;
    QRadioButton* rbLowCompression_;
    QRadioButton* rbNoCompression_;
    QCheckBox* cbSplitImage_;
    QLabel* lblFileSize_;
    QLineEdit* txtFileSize_;
    QCheckBox* cbUsePassword_;
    QLabel* lblPassword_;
    QLineEdit* txtPassword_;
    QLabel* lblConfirmPassword_;
    QLineEdit* txtConfirmPassword_;
    QPushButton* btnOK_;
    QPushButton* btnCancel_;
};
