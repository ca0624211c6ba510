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
