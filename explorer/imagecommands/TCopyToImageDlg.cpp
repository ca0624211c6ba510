/*
 * Builds the dialog that copies partitions into a new or existing image, and runs the copy. A
 * destination that exists, typed or browsed, goes through SelectTargetImage and OpenTargetImage,
 * which hold it open in targetStore_ and mark it with targetOpened_; ShowTargetImage then fits the
 * controls to it. CopyBtnClick checks the input and calls CopyPartitions, which hands the settings
 * and hooks to CopyPartitionsRun. The buttons end in done, which refuses to close while keepOpen_
 * is set. SetDest fires DestEdChange when the text changes, so setting the field can itself open
 * an image.
 */
#include "explorer/imagecommands/TCopyToImageDlg.h"

#include "engine/services/Progress.h"
#include "explorer/dialogs/TKovaProgDlg.h"
#include "explorer/imagecommands/CopyTargetRules.h"
#include "explorer/nodes/NodePictures.h"
#include "imagestore/PartStoreExports.h"
#include "platform/Cp1252.h"
#include "platform/DriveMap.h"
#include "platform/HostFs.h"
#include "platform/gui/FileDialogs.h"
#include "platform/gui/Prompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <optional>

namespace {

const char kSameFile[] = "El origen y el destino no pueden ser el mismo archivo.";

// Returns the widget it was given, so creating, naming and storing fit in one expression.
template <typename W> W* Named(W* w, const char* name) {
    w->setObjectName(name);
    return w;
}

void Warn(QWidget* owner, const std::string& text, const char* caption) {
    platform::gui::MessageBox(owner, text.c_str(), caption,
                              platform::gui::MB_OK | platform::gui::MB_ICONWARNING);
}

bool AskYes(QWidget* owner, const std::string& text, const char* caption) {
    return platform::gui::MessageBox(owner, text.c_str(), caption,
                                     platform::gui::MB_YESNO | platform::gui::MB_ICONWARNING) ==
           platform::gui::IDYES;
}

// Creates a Windows folder with every missing parent; whether it then exists.
bool MakeFolders(const std::string& folder) {
    std::string path;
    for (std::size_t i = 0; i < folder.size(); ++i) {
        path += folder[i];
        if (folder[i] == '\\' && i > 2)
            platform::Host().CreateDirectory(path.substr(0, path.size() - 1).c_str());
    }
    const std::uint32_t a = platform::Host().GetFileAttributes(folder.c_str());
    return a != platform::INVALID_FILE_ATTRIBUTES && (a & platform::FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

// The source store is borrowed: this dialog reads from it and does not release it, unlike the
// target store it opens itself.
TCopyToImageDlg::TCopyToImageDlg(QWidget* owner, CopySource source, PartStore* sourceStore,
                                 std::string targetFolder, MEDIA_CHANGE_CALLBACK* callback)
    : TlngForm(owner), source_(std::move(source)), sourceStore_(sourceStore),
      targetFolder_(std::move(targetFolder)), callback_(callback) {
    setObjectName("TCopyToImageDlg");
    setWindowTitle("Copiar en la imagen");
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(
        Named(new QLabel("Copiar las siguientes particiones:", this), "PartitionListLbl"));
    tree_ = Named(new QTreeWidget(this), "PartitionTree");
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(false);
    tree_->setIndentation(19);
    tree_->setFixedHeight(90);
    outer->addWidget(tree_);
    auto* destLbl = Named(new QLabel("&Imagen de destino:", this), "DestImgLbl");
    outer->addWidget(destLbl);
    auto* destRow = new QHBoxLayout;
    destEd_ = Named(new QLineEdit(this), "DestEd");
    destLbl->setBuddy(destEd_);
    auto* browse = Named(new QPushButton("...", this), "BrowseBtn");
    browse->setFixedWidth(28);
    destRow->addWidget(destEd_);
    destRow->addWidget(browse);
    outer->addLayout(destRow);
    appendChk_ = Named(new QCheckBox("Adj&untar particiones a la imagen", this), "AppendChk");
    outer->addWidget(appendChk_);

    auto* info =
        Named(new QGroupBox(Ansi("Informaci\xf3n de imagen de destino"), this), "DestImgGrp");
    auto* infoGrid = new QGridLayout(info);
    auto* descrLbl = Named(new QLabel(Ansi("Desc&ripci\xf3n:"), info), "DescrLbl");
    descrMemo_ = Named(new QPlainTextEdit(info), "DescrMemo");
    descrMemo_->setFixedHeight(44);
    descrLbl->setBuddy(descrMemo_);
    infoGrid->addWidget(descrLbl, 0, 0, 1, 2);
    infoGrid->addWidget(descrMemo_, 1, 0, 1, 2);
    // Radio buttons exclude each other within one parent, so the compression and password choices
    // need separate group boxes to stay independent.
    auto* comp = Named(new QGroupBox(Ansi("Nivel de compresi\xf3n"), info), "CompLevelGrp");
    auto* compBox = new QVBoxLayout(comp);
    noComp_ = Named(new QRadioButton("&Ninguno", comp), "NoCompRBtn");
    lowComp_ = Named(new QRadioButton("&Bajo", comp), "LowCompRBtn");
    highComp_ = Named(new QRadioButton("&Alto", comp), "HighCompRBtn");
    noComp_->setChecked(true);
    compBox->addWidget(noComp_);
    compBox->addWidget(lowComp_);
    compBox->addWidget(highComp_);
    infoGrid->addWidget(comp, 2, 0);
    auto* split = Named(new QGroupBox(info), "SplitImgGrp");
    auto* splitBox = new QVBoxLayout(split);
    splitChk_ = Named(new QCheckBox("&Dividir imagen en segmentos", split), "SplitImgChk");
    fileSizeLbl_ = Named(new QLabel(Ansi("&Tama\xf1o de archivo (bytes):"), split), "FileSizeLbl");
    fileSizeEd_ = Named(new QLineEdit(split), "FileSizeEd");
    fileSizeLbl_->setBuddy(fileSizeEd_);
    splitBox->addWidget(splitChk_);
    splitBox->addWidget(fileSizeLbl_);
    splitBox->addWidget(fileSizeEd_);
    infoGrid->addWidget(split, 2, 1);
    auto* seal = Named(new QGroupBox("Sealkeep", info), "SealkeepGrp");
    auto* sealGrid = new QGridLayout(seal);
    // The literal is split after \xf1 because a hex escape takes every hex digit that follows, and
    // the "a" of the word would become part of it. The same split is needed wherever
    // "contrase\xf1" goes on with "a".
    noPwd_ = Named(new QRadioButton(Ansi("No &hay protecci\xf3n con contrase\xf1"
                                         "a"),
                                    seal),
                   "NoPwdRBtn");
    setPwd_ = Named(new QRadioButton(Ansi("Establecer c&ontrase\xf1"
                                          "a"),
                                     seal),
                    "SetPwdRBtn");
    noPwd_->setChecked(true);
    passwordLbl_ = Named(new QLabel(Ansi("Contra&se\xf1"
                                         "a"),
                                    seal),
                         "PasswordLbl");
    passwordEd_ = Named(new QLineEdit(seal), "PasswordEd");
    confPwdLbl_ = Named(new QLabel(Ansi("Confir&mar contrase\xf1"
                                        "a:"),
                                   seal),
                        "ConfPwdLbl");
    confirmEd_ = Named(new QLineEdit(seal), "ConfirmPwdEd");
    passwordLbl_->setBuddy(passwordEd_);
    confPwdLbl_->setBuddy(confirmEd_);
    passwordEd_->setEchoMode(QLineEdit::Password);
    confirmEd_->setEchoMode(QLineEdit::Password);
    sealGrid->addWidget(noPwd_, 0, 0, 1, 2);
    sealGrid->addWidget(setPwd_, 1, 0, 1, 2);
    sealGrid->addWidget(passwordLbl_, 2, 0);
    sealGrid->addWidget(passwordEd_, 2, 1);
    sealGrid->addWidget(confPwdLbl_, 3, 0);
    sealGrid->addWidget(confirmEd_, 3, 1);
    infoGrid->addWidget(seal, 3, 0, 1, 2);
    outer->addWidget(info);

    auto* buttons = new QHBoxLayout;
    copyBtn_ = Named(new QPushButton("&Copiar", this), "CopyBtn");
    copyBtn_->setDefault(true);
    // Disabled until the destination field has text or an image has been selected.
    copyBtn_->setEnabled(false);
    cancelBtn_ = Named(new QPushButton("Cancelar", this), "CancelBtn");
    buttons->addStretch();
    buttons->addWidget(copyBtn_);
    buttons->addWidget(cancelBtn_);
    outer->addLayout(buttons);

    // Called by hand because no signal has fired yet: they bring the size and password fields in
    // line with the initial unchecked states.
    SplitImgChkClick();
    PwdRBtnClick();
    connect(destEd_, &QLineEdit::textChanged, this, [this] { DestEdChange(); });
    connect(browse, &QPushButton::clicked, this, [this] { BrowseBtnClick(); });
    // clicked reacts to the user alone; setChecked does not emit it. Code that changes this box
    // must call AppendChkClick itself if the other controls are to follow.
    connect(appendChk_, &QCheckBox::clicked, this, [this] { AppendChkClick(); });
    connect(splitChk_, &QCheckBox::clicked, this, [this] { SplitImgChkClick(); });
    // One connection is enough for the pair: the two buttons exclude each other, so choosing
    // either one toggles noPwd_.
    connect(noPwd_, &QRadioButton::toggled, this, [this] { PwdRBtnClick(); });
    connect(copyBtn_, &QPushButton::clicked, this, [this] {
        // done runs after every attempt, and keepOpen_, set during CopyBtnClick, decides whether
        // the dialog really closes.
        CopyBtnClick();
        done(QDialog::Accepted);
    });
    connect(cancelBtn_, &QPushButton::clicked, this, [this] {
        // Cleared first, as an earlier refused attempt may have left it set and done would then
        // ignore the button.
        keepOpen_ = false;
        done(QDialog::Rejected);
    });
}

TCopyToImageDlg::~TCopyToImageDlg() {
    // Covers a dialog that is destroyed without having gone through done.
    DropTargetStore(targetStore_, false);
}

// Yields the path in drive form where the typed text has one, else the typed text converted to
// CP1252. Callers cannot tell the two apart, so CopyBtnClick does the conversion itself to refuse
// a path outside the drives.
std::string TCopyToImageDlg::DestText() const {
    const std::string typed = destEd_->text().toStdString();
    return platform::UserPathToDriveForm(typed).value_or(platform::Utf8ToCp1252(typed));
}

void TCopyToImageDlg::SetDest(const std::string& text) {
    destEd_->setText(Ansi(text));
}

bool TCopyToImageDlg::IsSource(const std::string& path) const {
    return SameImageFile(path, source_.imagePath);
}

void TCopyToImageDlg::showEvent(QShowEvent* event) {
    TlngForm::showEvent(event);
    // A window can be shown several times; FormShow must run once, or the tree would get a second
    // root and the destination would be proposed again.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

QIcon TCopyToImageDlg::TreeIcon(int index) const {
    // Without an image list, or with an index outside it, the item simply gets an empty icon.
    if (treeImages == nullptr || index < 0 || index >= static_cast<int>(treeImages->size()))
        return {};
    return (*treeImages)[static_cast<std::size_t>(index)];
}

void TCopyToImageDlg::FormShow() {
    auto* root = new QTreeWidgetItem(
        tree_, {Ansi(source_.wholeImage ? source_.imageName : source_.imagePath)});
    root->setIcon(0, TreeIcon(kImagePicture));
    // The new item needs no variable: it belongs to root, which belongs to the tree.
    for (const auto& p : source_.partitions)
        (new QTreeWidgetItem(root, {Ansi(p.name)}))->setIcon(0, TreeIcon(p.image));
    tree_->expandAll();
    if (targetFolder_.empty()) {
        // The check spares a target that was chosen through SelectTargetImage before the dialog
        // was shown; its append box must stay usable.
        if (!targetOpened_)
            appendChk_->setEnabled(false);
        return;
    }
    if (source_.wholeImage)
        SetDest(ProposeImageCopyName(source_.imagePath, source_.imageName, targetFolder_));
    // Reached with an empty field when single partitions are copied or when no copy name could be
    // proposed.
    if (destEd_->text().isEmpty())
        SetDest(ProposeNewImageName(targetFolder_, ImageFileExists));
    if (ImageFileExists(DestText())) {
        appendChk_->setChecked(true);
        copyBtn_->setText("A&djuntar");
    } else {
        appendChk_->setEnabled(false);
    }
    destEd_->setFocus();
}

// Returns the open's code, or 0 at once while targetOpened_ is set. After an error targetStore_ is
// null, which the other methods take as "exists, but cannot be appended to".
std::uint32_t TCopyToImageDlg::OpenTargetImage(const std::string& path) {
    if (targetOpened_)
        return 0;
    // The previous target is let go before another is opened, so one store at most is held.
    DropTargetStore(targetStore_, false);
    // Runs before the open, so that the image is closed elsewhere when the store takes it for
    // writing.
    if (closeImage)
        closeImage(path);
    int err = 0;
    targetStore_ = PartStoreOpenWriteOnly(path.c_str(), 0, 0, callback_, &err);
    if (err != 0 && targetStore_ != nullptr) {
        targetStore_->Release();
        targetStore_ = nullptr;
    }
    return static_cast<std::uint32_t>(err);
}

std::uint32_t TCopyToImageDlg::SelectTargetImage(const std::string& path) {
    if (targetOpened_)
        return 0;
    // Only a cancel stops the selection. With any other error it goes on with a null store, and
    // the image can then still be overwritten.
    if (OpenTargetImage(path) == 7)
        return 7;
    // Must come before SetDest: the changed text calls DestEdChange, which calls back into this
    // method, and the flag makes that inner call return at once instead of opening the image
    // again.
    targetOpened_ = true;
    SetDest(path);
    ShowTargetImage();
    copyBtn_->setEnabled(true);
    return 0;
}

void TCopyToImageDlg::ShowTargetImage() {
    descrMemo_->clear();
    // With no open store there is nothing to append to, so overwriting is the remaining choice for
    // this path.
    if (targetStore_ == nullptr) {
        appendChk_->setChecked(false);
        appendChk_->setEnabled(false);
        return;
    }
    const std::uint32_t flags = targetStore_->GetImageFlags();
    char description[1024] = {};
    targetStore_->GetDescription(description, sizeof description);
    if (description[0] != '\0')
        descrMemo_->appendPlainText(Ansi(description));
    appendChk_->setEnabled(true);
    appendChk_->setChecked(true);
    // Called directly since setChecked sends no clicked signal; it locks the compression and
    // password choices and changes the button's text.
    AppendChkClick();
    // An appended partition goes into the image as it is, so its compression is shown but cannot
    // be chosen. As in CompressionText, flag 0x02 is looked at before 0x04.
    for (QRadioButton* b : {noComp_, lowComp_, highComp_})
        b->setEnabled(false);
    ((flags & 0x02) ? lowComp_ : (flags & 0x04) ? highComp_ : noComp_)->setChecked(true);
    splitChk_->setChecked(false);
    SplitImgChkClick();
    noPwd_->setEnabled(false);
    setPwd_->setEnabled(false);
}

// Runs on each change of the text, typed or set by code. While "D:\IMG\A.IMG" is typed, the path
// is treated as a new image until the last character makes it match an existing file; at that
// moment the image is opened.
void TCopyToImageDlg::DestEdChange() {
    copyBtn_->setEnabled(!destEd_->text().isEmpty());
    const std::string dest = DestText();
    if (ImageFileExists(dest)) {
        // Tested before the selection, so the source image is not opened for writing as its own
        // target.
        if (IsSource(dest)) {
            Warn(this, kSameFile, "Error");
            copyBtn_->setEnabled(false);
            destEd_->setFocus();
            return;
        }
        SelectTargetImage(dest);
        return;
    }
    // Forgets the selection so that a later existing path is opened afresh; the store itself stays
    // held until the next open or until the dialog closes.
    targetOpened_ = false;
    appendChk_->setChecked(false);
    appendChk_->setEnabled(false);
    copyBtn_->setText("&Copiar");
}

void TCopyToImageDlg::BrowseBtnClick() {
    platform::gui::FileDialogRequest request;
    request.title = "Abrir un archivo de imagen";
    request.filter = imageFilter;
    request.initialDir = readOpenDlgDir ? readOpenDlgDir() : std::string();
    request.overwritePrompt = true;
    const auto chosen = platform::gui::CurrentFileDialogs().GetOpenFileName(request, this);
    if (!chosen)
        return;
    // Keeps the final backslash: "D:\IMG\A.IMG" gives "D:\IMG\". Without any backslash, npos + 1
    // wraps to 0 and the folder is empty.
    const std::string folder = chosen->substr(0, chosen->find_last_of('\\') + 1);
    if (!chosen->empty() && writeOpenDlgDir)
        writeOpenDlgDir(folder);
    // The folder has been remembered by now, even if the choice is refused here.
    if (IsSource(*chosen)) {
        Warn(this, kSameFile, "Error");
        destEd_->setFocus();
        return;
    }
    if (ImageFileExists(*chosen)) {
        // Cleared because SelectTargetImage does nothing while a target counts as opened, and the
        // user may be switching from one image to another.
        targetOpened_ = false;
        SelectTargetImage(*chosen);
        return;
    }
    appendChk_->setChecked(false);
    appendChk_->setEnabled(false);
    SetDest(*chosen);
    copyBtn_->setEnabled(true);
}

// Appending keeps the image's own compression and password, so those five buttons are enabled just
// for a new or overwritten image.
void TCopyToImageDlg::AppendChkClick() {
    const bool on = !appendChk_->isChecked();
    for (QRadioButton* b : {noComp_, lowComp_, highComp_, noPwd_, setPwd_})
        b->setEnabled(on);
    if (appendChk_->isChecked()) {
        noPwd_->setChecked(true);
        // noPwd_ emits toggled only if its state changes; the direct call updates the password
        // fields in either case.
        PwdRBtnClick();
        copyBtn_->setText("A&djuntar");
    } else {
        copyBtn_->setText("&Copiar");
    }
}

void TCopyToImageDlg::SplitImgChkClick() {
    const bool on = splitChk_->isChecked();
    fileSizeLbl_->setEnabled(on);
    fileSizeEd_->setEnabled(on);
    fileSizeEd_->setReadOnly(!on);
}

void TCopyToImageDlg::PwdRBtnClick() {
    const bool on = setPwd_->isChecked();
    for (QWidget* w :
         std::initializer_list<QWidget*>{passwordLbl_, passwordEd_, confPwdLbl_, confirmEd_})
        w->setEnabled(on);
}

// Checks run in order: path within the drives, password, then confirmation for an existing image.
// Each refusal sets keepOpen_ and returns, so the entries stay for another try.
void TCopyToImageDlg::CopyBtnClick() {
    keepOpen_ = false;
    const std::string typed = destEd_->text().toStdString();
    const std::optional<std::string> driveForm = platform::UserPathToDriveForm(typed);
    if (!driveForm) {
        Warn(this, platform::OutsideDrivesText(typed), "Advertencia");
        destEd_->setFocus();
        keepOpen_ = true;
        return;
    }
    std::string dest = CompleteTargetPath(*driveForm, currentFolder);
    SetDest(dest);
    // Read back from the field because CopyPartitions takes its destination from there too; both
    // then work on the same path.
    dest = DestText();
    if (setPwd_->isChecked()) {
        const QString password = passwordEd_->text();
        // Length is tested first and picks the message: "abc" is reported as too short even if the
        // confirmation differs as well.
        if (password.size() < 4 || password != confirmEd_->text()) {
            Warn(this,
                 password.size() < 4 ? "La contrase\xf1"
                                       "a debe tener al menos 4 caracteres de largo."
                                     : "Contrase\xf1"
                                       "a y Confirmar contrase\xf1"
                                       "a no concuerdan.",
                 "Advertencia");
            passwordEd_->setFocus();
            keepOpen_ = true;
            return;
        }
    }
    // KovaProgDlg points to a dialog on this stack frame while the copy runs, so hooks can reach
    // it. It is reset before the dialog is destroyed; users of the pointer test it for null.
    auto run = [this](const char* message, bool append) {
        TKovaProgDlg progress(nullptr);
        KovaProgDlg = &progress;
        progress.MsgLbl()->setText(Ansi(message));
        progress.show();
        CopyPartitions(append);
        progress.hide();
        KovaProgDlg = nullptr;
    };
    if (ImageFileExists(dest)) {
        if (appendChk_->isChecked()) {
            // The opening question mark stands in a literal of its own, since the "E" after it is
            // a hex digit and would be drawn into the escape.
            if (!AskYes(this,
                        "\xbf"
                        "Est\xe1 seguro de que desea adjuntar las particiones "
                        "enumeradas\na la imagen " +
                            dest + "?",
                        "Confirmar adjunto")) {
                keepOpen_ = true;
                return;
            }
            run("Adjuntando a la imagen...", true);
        } else {
            if (!AskYes(this,
                        "\xbf"
                        "Est\xe1 seguro de que desea sobreescribir la imagen\n" +
                            dest + "?",
                        "Confirmar sobreescritura")) {
                keepOpen_ = true;
                return;
            }
            run("Creando nueva imagen...", false);
        }
        // Replaces the value CopyPartitions has just stored, so the dialog closes after a run on
        // an existing image; the run for a new one below leaves that value in force.
        keepOpen_ = false;
        return;
    }
    // Reached for a destination that does not exist yet. An empty folder means there is nothing to
    // create.
    const std::string folder = FolderWithBackslash(dest);
    if (!folder.empty() && !MakeFolders(folder)) {
        platform::gui::MessageBox(this, "No se pudo crear la ruta de destino.",
                                  "Error en la creaci\xf3n del directorio",
                                  platform::gui::MB_OK | platform::gui::MB_ICONERROR);
        return;
    }
    run("Creando nueva imagen...", false);
}

void TCopyToImageDlg::CopyPartitions(bool append) {
    CopyRunSettings settings;
    settings.destination = DestText();
    settings.append = append;
    // An empty string stands for no password, whatever the disabled fields still contain.
    settings.password =
        setPwd_->isChecked()
            ? CopyPasswordText(platform::Utf8ToCp1252(passwordEd_->text().toStdString()))
            : std::u16string();
    settings.segmentSize = SegmentSizeOf(fileSizeEd_->text().toStdString(), splitChk_->isChecked());
    settings.compression = CompressionFlag(lowComp_->isChecked(), highComp_->isChecked());
    settings.description =
        DescriptionText(platform::Utf8ToCp1252(descrMemo_->toPlainText().toStdString()));
    // One number per partition, in the order of source_.partitions; beforePartition relies on that
    // order when it uses its index to look up the name.
    std::vector<std::uint32_t> numbers;
    for (const auto& p : source_.partitions)
        numbers.push_back(p.number);
    CopyRunHooks hooks;
    // The hooks capture this, and are used while CopyPartitionsRun executes below.
    hooks.beforePartition = [this, append](std::size_t i) {
        if (KovaProgDlg != nullptr) {
            KovaProgDlg->ProgLbl()->setText(Ansi(source_.partitions[i].name));
            // The copy runs on the interface thread, so without this the new partition name would
            // not be painted before the work starts.
            QApplication::processEvents();
            // When appending, cancelling is blocked for the length of a partition and allowed
            // again in afterPartition.
            if (append)
                KovaProgDlg->CancelBtn()->setEnabled(false);
        }
        // Events are handled during the run, so the dialog is disabled to keep a second click on
        // its buttons from starting something in the middle of a copy.
        setEnabled(false);
        // Looked up for each partition; with no current progress object the copy goes on without a
        // display.
        if (PROGRESS_INFO* info = CurrentProgressInfo()) {
            info->SetDisplayFunction(UpdateProgress);
            info->SetReportingDepth(1);
        }
    };
    hooks.afterPartition = [this, append](std::size_t) {
        setEnabled(true);
        if (append && KovaProgDlg != nullptr)
            KovaProgDlg->CancelBtn()->setEnabled(true);
    };
    // Appending works on the opened target, so one not held yet is opened here. A new or
    // overwritten image does not take this step.
    if (append && targetStore_ == nullptr)
        OpenTargetImage(settings.destination);
    const CopyRunOutcome outcome =
        CopyPartitionsRun(targetStore_, sourceStore_, numbers, settings, callback_, hooks);
    keepOpen_ = outcome.keepOpen;
}

void TCopyToImageDlg::done(int result) {
    // Returning without the base call leaves the dialog open, with its target store still held for
    // the next attempt.
    if (keepOpen_)
        return;
    // The store is let go before the base class ends the dialog, so the image is free once the
    // caller continues.
    DropTargetStore(targetStore_, false);
    TlngForm::done(result);
}
