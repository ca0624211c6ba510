#pragma once
// The restore dialog: what is restored from which image and partition, and where to.

#include "frontend/forms/TlngForm.h"

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

// Asks to create a missing folder and creates it; false when declined or when it fails.
bool EnsureDirectory(QWidget* owner, const std::string& path);
// The folder dialog titled "Seleccionar una carpeta" over the owner: the folder chosen (Windows
// form, code page 1252), or the empty text when the user cancels.
std::string BrowseForFolder(QWidget* owner);

class TRestoreDlg : public TlngForm {
public:
    explicit TRestoreDlg(QWidget* owner);

    // Enables the original-path choice unless the partition has no drive letter.
    void FormActivate();
    void UserDestRBtnClick();
    void OrigDestRBtnClick();
    void DestEdChange();
    void RestoreBtnClick();
    void CancelBtnClick();
    // The destination from the folder dialog (emptied when it is cancelled).
    void BrowseBtnClick();

    // 1 restore, 2 cancelled.
    int RestoreResult = 2;
    std::string Destination;

    QLabel* ImageName;
    QLabel* PartitionName;
    QTreeWidget* RestoreList;
    QRadioButton* UserDestRBtn;
    QLineEdit* DestEd;
    QPushButton* BrowseBtn;
    QRadioButton* OrigDestRBtn;
    QLabel* OrigDestLbl;
    QPushButton* RestoreBtn;
    QPushButton* CancelBtn;
};
