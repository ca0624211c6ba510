#pragma once
// The read-only properties dialogs of an image (TImgPropDlg) and of a partition in it
// (TPrtPropDlg): one "General" page filled from the image's part store when shown, and an OK
// button that only closes them.

#include "explorer/imagecommands/PropertiesLogic.h"
#include "frontend/forms/TlngForm.h"
#include "imagestore/PartStore.h"

#include <cstdint>
#include <string>

class KovaJTI;
class KovaPrt;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The frame both dialogs share: the page, the icon, the path label and the three buttons.
class TPropDlgBase : public TlngForm {
public:
    QLabel* Image() const { return image_; }
    QLabel* FilenameLbl() const { return filename_; }
    QPlainTextEdit* DescrMemo() const { return descr_; }
    QPushButton* OKBtn() const { return ok_; }
    // The value label of a row by its objectName ("ImgSize", "PriLog"...).
    QLabel* Value(const char* name) const;

protected:
    TPropDlgBase(QWidget* owner, const char* caption);
    // A caption and a value label, named after the value.
    QLabel* AddRow(const char* caption, const char* name);
    void AddDescription(const char* caption);
    // Picture `index` of the dialog's own list, drawn as the trees' picture `picture`.
    void SetIcon(int index, int picture);
    // Hides Cancelar and Aplicar, centres OK and makes the text fields read-only.
    void CommonShow();

    QGridLayout* grid_ = nullptr;
    QLabel* image_ = nullptr;
    QLabel* filename_ = nullptr;
    QPlainTextEdit* descr_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* apply_ = nullptr;
    bool editable_ = false;
};

class TImgPropDlg : public TPropDlgBase {
public:
    TImgPropDlg(QWidget* owner, const std::string& imagePath, PartStore* store);
    TImgPropDlg(QWidget* owner, KovaJTI* image, PartStore* store);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    std::string path_;
    PartStore* store_;
};

class TPrtPropDlg : public TPropDlgBase {
public:
    TPrtPropDlg(QWidget* owner, const std::string& partitionPath, const std::string& fsText,
                std::uint32_t partType, std::uint32_t fsKind, PartStore* store,
                std::uint32_t index);
    TPrtPropDlg(QWidget* owner, KovaPrt* partition, PartStore* store, std::uint32_t index);
    QLineEdit* DisplayName() const { return name_; }

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void FormShow();
    std::string path_, fsText_;
    std::uint32_t partType_, fsKind_;
    PartStore* store_;
    std::uint32_t index_;
    QLineEdit* name_ = nullptr;
    bool shown_ = false;
};
