/*
 * Builds the properties windows of an image and of a partition on one shared frame. The
 * constructors lay out rows with empty value labels, each findable by its objectName. When a
 * window is shown, FormShow prepares the frame with CommonShow, gets the display values from
 * ReadImageProperties or ReadPartitionProperties, and looks the labels up by name to fill them. A
 * row must therefore exist, under the same name, before FormShow runs. The PartStore is kept as a
 * plain pointer, so it has to outlive the window.
 */
#include "explorer/imagecommands/TPropertiesDlg.h"

#include "explorer/nodes/ImageNodes.h"
#include "explorer/nodes/NodePictures.h"
#include "platform/gui/Prompter.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

// Takes rows 0 and 1 of the grid for the icon, the path and the line under them, so the rows added
// by the derived constructors start at row 2. The grid is the layout of the "General" page, while
// the buttons sit below the tabs in the outer layout.
TPropDlgBase::TPropDlgBase(QWidget* owner, const char* caption) : TlngForm(owner) {
    setWindowTitle(Ansi(caption));
    auto* outer = new QVBoxLayout(this);
    auto* pages = new QTabWidget(this);
    pages->setObjectName("PageControl1");
    auto* general = new QWidget(pages);
    general->setObjectName("GeneralTab");
    pages->addTab(general, "General");
    outer->addWidget(pages);
    grid_ = new QGridLayout(general);
    image_ = new QLabel(general);
    image_->setObjectName("Image");
    image_->setFixedSize(32, 32);
    filename_ = new QLabel("%s", general);
    filename_->setObjectName("FilenameLbl");
    grid_->addWidget(image_, 0, 0);
    grid_->addWidget(filename_, 0, 1);
    auto* bevel = new QFrame(general);
    bevel->setObjectName("Bevel1");
    bevel->setFrameShape(QFrame::HLine);
    grid_->addWidget(bevel, 1, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    ok_ = new QPushButton("OK", this);
    ok_->setObjectName("OKBtn");
    ok_->setDefault(true);
    cancel_ = new QPushButton("Cancelar", this);
    cancel_->setObjectName("CancelBtn");
    apply_ = new QPushButton("&Aplicar", this);
    apply_->setObjectName("ApplyBtn");
    apply_->setEnabled(false);
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    buttons->addWidget(apply_);
    buttons->addStretch();
    outer->addLayout(buttons);
    // Both slots end in done(), so an override of done() sees OK and Cancelar alike.
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// Appends at rowCount(), which makes the order of the calls the order on screen. The caption gets
// the value's name plus "Lbl": the row "FileCnt" has the caption "FileCntLbl", and the two can be
// found and hidden separately.
QLabel* TPropDlgBase::AddRow(const char* caption, const char* name) {
    const int row = grid_->rowCount();
    auto* label = new QLabel(Ansi(caption), grid_->parentWidget());
    label->setObjectName(QString(name) + "Lbl");
    auto* value = new QLabel(grid_->parentWidget());
    value->setObjectName(name);
    grid_->addWidget(label, row, 0);
    grid_->addWidget(value, row, 1);
    return value;
}

// Creates descr_, which CommonShow and both FormShow methods use without a null test, so each
// derived constructor has to call this once.
void TPropDlgBase::AddDescription(const char* caption) {
    const int row = grid_->rowCount();
    auto* label = new QLabel(Ansi(caption), grid_->parentWidget());
    label->setObjectName("DescrLbl");
    descr_ = new QPlainTextEdit(grid_->parentWidget());
    descr_->setObjectName("DescrMemo");
    descr_->setFixedHeight(48);
    label->setBuddy(descr_);
    grid_->addWidget(label, row, 0);
    grid_->addWidget(descr_, row, 1);
}

// Searches the whole widget tree below the dialog and gives null for an unknown name. The callers
// here use the result directly, so the name must match an AddRow call letter for letter.
QLabel* TPropDlgBase::Value(const char* name) const {
    return findChild<QLabel*>(name);
}

// The two numbers may differ: the property keeps the index in the dialog's own list, while the
// pixmap is drawn from the shared pictures.
void TPropDlgBase::SetIcon(int index, int picture) {
    image_->setProperty("iconIndex", index);
    image_->setPixmap(NodePicture(picture, 32));
}

// Hidden buttons take no room in the layout, so the stretches on either side leave OK in the
// middle. It must run after AddDescription, because descr_ is used here.
void TPropDlgBase::CommonShow() {
    apply_->hide();
    cancel_->hide();
    if (!editable_) {
        descr_->setReadOnly(true);
        descr_->setBackgroundRole(QPalette::Button);
    }
}

TImgPropDlg::TImgPropDlg(QWidget* owner, const std::string& imagePath, PartStore* store)
    : TPropDlgBase(owner, "Propiedades de la imagen"), path_(imagePath), store_(store) {
    setObjectName("TImgPropDlg");
    AddDescription("Descripci\xf3n:");
    AddRow("Nombre de MS-DOS:", "DosName");
    AddRow("Tama\xf1o de la imagen:", "ImgSize");
    AddRow("Fecha/hora de la imagen:", "ImgDateTime");
    AddRow("Compresi\xf3n:", "ImgComp");
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the "a" would become part of the escape instead of the next letter.
    AddRow("Protecci\xf3n con contrase\xf1"
           "a:",
           "Password");
    AddRow("Dividido en varios medios:", "Spanned");
    AddRow("Cantidad de archivos:", "FileCnt");
}

// Only the path is taken from the node; the pointer itself is not kept.
TImgPropDlg::TImgPropDlg(QWidget* owner, KovaJTI* image, PartStore* store)
    : TImgPropDlg(owner, image->path, store) {}

// Reads the store again at each show event, unlike the partition dialog, which fills itself once.
void TImgPropDlg::showEvent(QShowEvent* event) {
    TPropDlgBase::showEvent(event);
    FormShow();
}

void TImgPropDlg::FormShow() {
    CommonShow();
    SetIcon(0, kImagePicture);
    const ImageProperties p = ReadImageProperties(store_, path_);
    filename_->setText(p.path);
    descr_->setPlainText(p.description);
    Value("DosName")->setText(p.dosName);
    Value("ImgSize")->setText(p.size);
    Value("ImgDateTime")->setText(p.dateTime);
    Value("ImgComp")->setText(p.compression);
    Value("Password")->setText(p.password);
    Value("Spanned")->setText(p.spanned);
    // The count is shown only for an image of two or more files; with 1 both the caption and the
    // value disappear.
    const bool several = p.fileCount > 1;
    Value("FileCnt")->setText(QString::number(p.fileCount));
    Value("FileCnt")->setVisible(several);
    findChild<QLabel*>("FileCntLbl")->setVisible(several);
}

// Adds the name field by hand because AddRow makes only read-only labels. It comes before
// AddDescription so that the name stands above the description.
TPrtPropDlg::TPrtPropDlg(QWidget* owner, const std::string& partitionPath,
                         const std::string& fsText, std::uint32_t partType, std::uint32_t fsKind,
                         PartStore* store, std::uint32_t index)
    : TPropDlgBase(owner, "Propiedades de la partici\xf3n"), path_(partitionPath), fsText_(fsText),
      partType_(partType), fsKind_(fsKind), store_(store), index_(index) {
    setObjectName("TPrtPropDlg");
    const int row = grid_->rowCount();
    auto* label = new QLabel("Mostrar nombre:", grid_->parentWidget());
    label->setObjectName("DisplayNameLbl");
    name_ = new QLineEdit(grid_->parentWidget());
    name_->setObjectName("DisplayName");
    label->setBuddy(name_);
    grid_->addWidget(label, row, 0);
    grid_->addWidget(name_, row, 1);
    AddDescription("&Descripci\xf3n:");
    AddRow("Letra de unidad:", "DrvLtr");
    AddRow("Tipo:", "PrtType");
    AddRow("Primaria/L\xf3gica:", "PriLog");
    AddRow("Tama\xf1o de la partici\xf3n:", "PrtSize");
    AddRow("Espacio utilizado en la partici\xf3n:", "PrtUsedSpc");
    AddRow("Espacio disponible en la partici\xf3n", "PrtUnusedSpc");
    // The row is created but hidden, both value and caption, so FormShow can still set "PhysSize"
    // without meeting a null label.
    AddRow("Tama\xf1o f\xedsico en la imagen:", "PhysSize")->hide();
    findChild<QLabel*>("PhysSizeLbl")->hide();
}

TPrtPropDlg::TPrtPropDlg(QWidget* owner, KovaPrt* partition, PartStore* store, std::uint32_t index)
    : TPrtPropDlg(owner, partition->path, partition->fsText, partition->partType, partition->fsKind,
                  store, index) {}

void TPrtPropDlg::showEvent(QShowEvent* event) {
    TPropDlgBase::showEvent(event);
    // The flag is set before FormShow because that may open a message box, whose event loop could
    // deliver another show event and start the filling a second time.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TPrtPropDlg::FormShow() {
    CommonShow();
    if (!editable_) {
        name_->setReadOnly(true);
        name_->setBackgroundRole(QPalette::Button);
    }
    const PartitionProperties p =
        ReadPartitionProperties(store_, index_, path_, fsText_, partType_, fsKind_);
    // When the partition can't be opened, the user is told and the fields are left unfilled; the
    // dialog itself stays open.
    if (!p.opened) {
        platform::gui::MessageBox(this, "No se pudo abrir la partici\xf3n.", "Error",
                                  platform::gui::MB_OK | platform::gui::MB_ICONERROR);
        return;
    }
    filename_->setText(p.path);
    name_->setText(p.name);
    descr_->setPlainText(p.description);
    Value("DrvLtr")->setText(p.driveLetter);
    Value("PrtType")->setText(p.type);
    // The partition icons follow one another in the shared pictures, so icon 2 is drawn as picture
    // kFirstPartitionPicture + 2 while the property holds 2.
    SetIcon(p.icon, kFirstPartitionPicture + p.icon);
    Value("PriLog")->setText(p.priLog);
    Value("PrtSize")->setText(p.size);
    Value("PrtUsedSpc")->setText(p.usedSpace);
    Value("PrtUnusedSpc")->setText(p.freeSpace);
    Value("PhysSize")->setText(p.physicalSize);
}

// Runs for OK, Cancelar and Escape alike, and uses the store before the base class closes the
// dialog.
void TPrtPropDlg::done(int result) {
    // The record selected when shown is forgotten.
    store_->CommitPartition();
    TPropDlgBase::done(result);
}
