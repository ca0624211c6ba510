/*
 * The list, the popup menu and the buttons share the name in one text field, and the outcome is
 * left in the dialog's result code and GetDefinitionName.
 */
#pragma once
// The dialog that picks a definition by name, to open it or to save under it; it can also
// delete definitions.

#include "frontend/forms/TlngForm.h"

#include <string>

class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;

class TfrmOpen : public TlngForm {
public:
    TfrmOpen(QWidget* owner, std::string definitionName, std::string installPath, int mode);

    const std::string& GetDefinitionName() const { return definitionName_; }
    QListWidget* FileList() const { return flbFileName_; }
    QLineEdit* FileNameEdit() const { return txtFileName_; }
    QPushButton* OpenButton() const { return btnOpen_; }

    void btnOpenClick();
    void btnCancelClick();
    void DeleteDefinition();
    void RefreshList();
    bool NameIsValid();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::string Folder() const;
    std::string FieldText() const;
    void ShowPopup(const QPoint& at);

    // 0 opens an existing definition; other values save, with 1 and 2 treated alike.
    int mode_;
    // Starts as the current name, which DeleteDefinition refuses to delete, and ends as the chosen
    // name, or empty after a cancel.
    std::string definitionName_;
    std::string installPath_;
    QListWidget* flbFileName_;
    QLineEdit* txtFileName_;
    QPushButton* btnOpen_;
    QPushButton* btnCancel_;
    QMenu* popup_;
    QAction* mnuOpenPopup_;
};
