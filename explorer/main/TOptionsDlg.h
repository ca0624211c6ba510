#pragma once
// The options dialog: the default restore location and split size, and the image extensions.

#include "explorer/main/ExplorerSettings.h"
#include "explorer/main/OptionsLogic.h"
#include "frontend/forms/TlngForm.h"

class QLineEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;

class TOptionsDlg : public TlngForm {
public:
    // The settings the OK button stores the defaults into.
    TOptionsDlg(QWidget* owner, const ExplorerSettings& settings);

    // Help context 14, the General page with the restore location focused; a split size of
    // "0" reads as the default.
    void FormActivate();
    // Fills the extension rows.
    void SetExtensions(const std::vector<std::string>& rows);
    std::vector<std::string> Extensions() const { return extensions_.Rows(); }
    // The restore location from the folder dialog (emptied when it is cancelled).
    void BrowseBtnClick();
    void AddBtnClick();
    void RemoveBtnClick();
    void ClearBtnClick();
    // Checks the split size and stores both defaults; false when the dialog stays open.
    bool OKBtnClick();

    std::string DefRestoreLocation;
    std::uint32_t DefSplitSize = kDefaultSplitSize;

    QTabWidget* OptPageControl;
    QLineEdit* DefRestLocEd;
    QPushButton* BrowseBtn;
    QLineEdit* DefSplitSizeEd;
    QTreeWidget* ExtList;
    QLineEdit* ExtEd;
    QPushButton* AddBtn;
    QPushButton* RemoveBtn;
    QPushButton* ClearBtn;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

private:
    void ShowRows();

    const ExplorerSettings& settings_;
    ExtensionList extensions_{{".jti"}};
};
