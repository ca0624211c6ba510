#pragma once
// Copiar en la imagen: the dialog that names the target image (a new file, or an existing
// current-format image to append to), its description, compression, password and segment size,
// and runs the copy of the listed partitions with the progress dialog.

#include "explorer/imagecommands/CopyPartitionsRun.h"
#include "frontend/forms/TlngForm.h"
#include "imagestore/MediaChangeCallback.h"
#include "imagestore/PartStore.h"

#include <QIcon>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

// What is copied: the source image and the partitions (numbers from 0) in tree order.
struct CopySource {
    std::string imagePath;
    std::string imageName; // the source node's name
    bool wholeImage = true;
    struct Partition {
        std::string name;
        std::uint32_t number = 0;
        int image = -1; // the partition node's picture, the same selected or not
    };
    std::vector<Partition> partitions;
};

class TCopyToImageDlg : public TlngForm {
public:
    // `targetFolder`: the host folder dropped on or pasted into (empty: none); `sourceStore`
    // stays the caller's.
    TCopyToImageDlg(QWidget* owner, CopySource source, PartStore* sourceStore,
                    std::string targetFolder, MEDIA_CHANGE_CALLBACK* callback);
    ~TCopyToImageDlg() override;

    // Examines the path as a target: 0, or 7 when the user cancelled a prompt of the store.
    std::uint32_t SelectTargetImage(const std::string& path);
    std::uint32_t OpenTargetImage(const std::string& path);
    void ShowTargetImage();
    void CopyPartitions(bool append);

    // Closes the explorer's open nodes of an image before it is written (set by the main
    // window); the folder typed names resolve against (current folder).
    std::function<void(const std::string& path)> closeImage;
    std::string currentFolder = "C:\\";
    // The main window's image list, which the partition tree shows its pictures from.
    const std::vector<QIcon>* treeImages = nullptr;
    // The browse button's file dialog: the main window's image filter and the folder it opens
    // in and remembers (set by the main window; without them the dialog opens anywhere).
    std::string imageFilter;
    std::function<std::string()> readOpenDlgDir;
    std::function<void(const std::string& folder)> writeOpenDlgDir;

    QLineEdit* DestEd() const { return destEd_; }
    // The target field in drive form (a host path through the drive map), code page 1252.
    std::string DestText() const;
    QCheckBox* AppendChk() const { return appendChk_; }
    QPlainTextEdit* DescrMemo() const { return descrMemo_; }
    QRadioButton* NoCompRBtn() const { return noComp_; }
    QRadioButton* LowCompRBtn() const { return lowComp_; }
    QRadioButton* HighCompRBtn() const { return highComp_; }
    QCheckBox* SplitImgChk() const { return splitChk_; }
    QLineEdit* FileSizeEd() const { return fileSizeEd_; }
    QRadioButton* NoPwdRBtn() const { return noPwd_; }
    QRadioButton* SetPwdRBtn() const { return setPwd_; }
    QLineEdit* PasswordEd() const { return passwordEd_; }
    QLineEdit* ConfirmPwdEd() const { return confirmEd_; }
    QPushButton* CopyBtn() const { return copyBtn_; }
    QPushButton* CancelBtn() const { return cancelBtn_; }
    QTreeWidget* PartitionTree() const { return tree_; }
    bool KeepOpen() const { return keepOpen_; }

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void FormShow();
    QIcon TreeIcon(int index) const;
    void DestEdChange();
    void BrowseBtnClick();
    void AppendChkClick();
    void SplitImgChkClick();
    void PwdRBtnClick();
    void CopyBtnClick();
    bool IsSource(const std::string& path) const;
    void SetDest(const std::string& text);

    CopySource source_;
    PartStore* sourceStore_;
    std::string targetFolder_;
    MEDIA_CHANGE_CALLBACK* callback_;
    PartStore* targetStore_ = nullptr;
    bool keepOpen_ = false;
    bool targetOpened_ = false;
    bool shown_ = false;

    QTreeWidget* tree_;
    QLineEdit* destEd_;
    QCheckBox* appendChk_;
    QPlainTextEdit* descrMemo_;
    QRadioButton *noComp_, *lowComp_, *highComp_;
    QCheckBox* splitChk_;
    QLabel* fileSizeLbl_;
    QLineEdit* fileSizeEd_;
    QRadioButton *noPwd_, *setPwd_;
    QLabel *passwordLbl_, *confPwdLbl_;
    QLineEdit *passwordEd_, *confirmEd_;
    QPushButton *copyBtn_, *cancelBtn_;
};
