// The options dialog.

#include "explorer/main/TOptionsDlg.h"

#include "explorer/main/TRestoreDlg.h"
#include "explorer/main/WindowMessage.h"
#include "frontend/forms/HelpContext.h"
#include "platform/Cp1252.h"
#include "platform/DriveMap.h"
#include "platform/gui/NumberLocale.h"
#include "platform/gui/Prompter.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <optional>

// Builds a dialog with two pages, one for the restore defaults and one for the image extensions,
// and handles its buttons. The two defaults stay as text in their fields until OK checks and
// stores them, while the extension rows change in extensions_ at once and the tree is redrawn from
// it. OK stores only the two defaults; the rows are handed out through Extensions(), and Cancel
// does not undo edits to them, so a caller has to look at how the dialog ended. The settings are
// held by reference and must outlive the dialog.
TOptionsDlg::TOptionsDlg(QWidget* owner, const ExplorerSettings& settings)
    : TlngForm(owner), settings_(settings) {
    setObjectName("TOptionsDlg");
    setWindowTitle("Opciones");
    auto* layout = new QVBoxLayout(this);
    OptPageControl = new QTabWidget(this);
    auto* general = new QWidget(OptPageControl);
    auto* g = new QGridLayout(general);
    DefRestLocEd = new QLineEdit(general);
    DefRestLocEd->setObjectName("DefRestLocEd");
    BrowseBtn = new QPushButton("...", general);
    BrowseBtn->setObjectName("BrowseBtn");
    DefSplitSizeEd = new QLineEdit(general);
    DefSplitSizeEd->setObjectName("DefSplitSizeEd");
    // Created without a parent; adding it to the page's layout gives it one, and with it an owner.
    auto* locLabel = new QLabel(QString::fromUtf8("Ubicación predeterminada de &restauración:"));
    locLabel->setBuddy(DefRestLocEd);
    g->addWidget(locLabel, 0, 0, 1, 2);
    g->addWidget(DefRestLocEd, 1, 0);
    g->addWidget(BrowseBtn, 1, 1);
    auto* splitLabel =
        new QLabel(QString::fromUtf8("Tamaño predeterminado de &división: (en bytes)"));
    splitLabel->setBuddy(DefSplitSizeEd);
    g->addWidget(splitLabel, 2, 0, 1, 2);
    g->addWidget(DefSplitSizeEd, 3, 0);
    // The empty row 4 takes the spare height, which keeps the fields together at the top of the
    // page.
    g->setRowStretch(4, 1);
    OptPageControl->addTab(general, "General");
    auto* ext = new QWidget(OptPageControl);
    auto* e = new QGridLayout(ext);
    auto* info = new QLabel("Ver las siguientes extensiones como archivos de imagen:", ext);
    info->setWordWrap(true);
    e->addWidget(info, 0, 0, 1, 2);
    ExtList = new QTreeWidget(ext);
    ExtList->setHeaderHidden(true);
    ExtList->setRootIsDecorated(false);
    ExtList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The list spans grid rows 1 to 3, so the two buttons in rows 1 and 2 sit beside it and the
    // extension field starts below it in row 4.
    e->addWidget(ExtList, 1, 0, 3, 1);
    RemoveBtn = new QPushButton("&Eliminar", ext);
    ClearBtn = new QPushButton("&Despejar", ext);
    e->addWidget(RemoveBtn, 1, 1);
    e->addWidget(ClearBtn, 2, 1);
    ExtEd = new QLineEdit(ext);
    auto* extLabel = new QLabel(QString::fromUtf8("E&xtensión:"), ext);
    extLabel->setBuddy(ExtEd);
    e->addWidget(extLabel, 4, 0);
    AddBtn = new QPushButton("&Agregar", ext);
    e->addWidget(ExtEd, 5, 0);
    e->addWidget(AddBtn, 5, 1);
    OptPageControl->addTab(ext, "Extensiones de imagen");
    layout->addWidget(OptPageControl);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    OKBtn = new QPushButton("OK", this);
    OKBtn->setObjectName("OKBtn");
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancelar", this);
    CancelBtn->setObjectName("CancelBtn");
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);
    connect(BrowseBtn, &QPushButton::clicked, this, [this] { BrowseBtnClick(); });
    connect(AddBtn, &QPushButton::clicked, this, [this] { AddBtnClick(); });
    connect(RemoveBtn, &QPushButton::clicked, this, [this] { RemoveBtnClick(); });
    connect(ClearBtn, &QPushButton::clicked, this, [this] { ClearBtnClick(); });
    // Not connected to accept() directly: a refused value must leave the dialog open with the
    // typed text still in it.
    connect(OKBtn, &QPushButton::clicked, this, [this] {
        if (OKBtnClick())
            accept();
    });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TOptionsDlg::FormActivate() {
    SetHelpContext(this, 14);
    OptPageControl->setCurrentIndex(0);
    DefRestLocEd->setFocus();
    // Only the exact text "0" is replaced. An empty or malformed entry stays as it is and is
    // judged when OK is pressed.
    if (DefSplitSizeEd->text() == "0")
        DefSplitSizeEd->setText(
            platform::gui::NumberLocale().toString(static_cast<qulonglong>(kDefaultSplitSize)));
}

// Replaces the whole list, dropping earlier edits. An empty argument becomes the single row
// ".jti".
void TOptionsDlg::SetExtensions(const std::vector<std::string>& rows) {
    extensions_ = ExtensionList(rows.empty() ? std::vector<std::string>{".jti"} : rows);
    ShowRows();
}

// Rebuilds the tree in the order of Rows(), so a row's position in the tree is also its index in
// extensions_; RemoveBtnClick depends on that. Clearing deletes the old items, so the selection is
// lost and no item pointer may be kept across this call.
void TOptionsDlg::ShowRows() {
    ExtList->clear();
    for (const std::string& row : extensions_.Rows())
        new QTreeWidgetItem(ExtList, QStringList{QString::fromStdString(row)});
    // The product's own extension, which stays, is drawn dimmed.
    if (QTreeWidgetItem* first = ExtList->topLevelItem(0))
        first->setForeground(0, palette().brush(QPalette::Disabled, QPalette::Text));
}

void TOptionsDlg::BrowseBtnClick() {
    // The folder dialog's path is in Cp1252 while fromStdString expects UTF-8; without the
    // conversion accented folder names would be garbled.
    DefRestLocEd->setText(QString::fromStdString(platform::Cp1252ToUtf8(BrowseForFolder(this))));
    OKBtn->setFocus();
}

void TOptionsDlg::AddBtnClick() {
    // Lower case comes first, so ".IMG" reaches the list as ".img". The tree is redrawn only when
    // Add reports a change.
    if (extensions_.Add(ExtEd->text().toLower().toStdString()))
        ShowRows();
    ExtEd->setFocus();
    // Selected whether or not the entry was added, so the next extension can be typed straight
    // over it.
    ExtEd->selectAll();
}

void TOptionsDlg::RemoveBtnClick() {
    // The indexes are collected before anything is removed, so they all refer to the unchanged
    // list. With the second and third rows selected, Remove gets {1, 2} in a single call; removing
    // row by row would shift the later ones.
    std::vector<std::size_t> selected;
    for (int i = 0; i < ExtList->topLevelItemCount(); ++i)
        if (ExtList->topLevelItem(i)->isSelected())
            selected.push_back(static_cast<std::size_t>(i));
    extensions_.Remove(selected);
    ShowRows();
}

void TOptionsDlg::ClearBtnClick() {
    extensions_.Clear();
    ShowRows();
}

// Both values are checked before either is stored, so a bad path does not leave a new split size
// saved on its own.
bool TOptionsDlg::OKBtnClick() {
    const std::uint32_t v = ParseSplitSize(DefSplitSizeEd->text().toStdString());
    if (!SplitSizeInRange(v)) {
        WindowMessage(this,
                      "El tamaño del archivo debe ser de entre 10.000.000 y 2.147.483.647 bytes.",
                      "Fuera del intervalo", platform::gui::MB_OK | platform::gui::MB_ICONWARNING);
        // The page is switched before the focus is set, because the field is hidden while the
        // extensions page is in front.
        OptPageControl->setCurrentIndex(0);
        DefSplitSizeEd->setFocus();
        return false;
    }
    const std::string typed = DefRestLocEd->text().toStdString();
    const std::optional<std::string> driveForm = platform::UserPathToDriveForm(typed);
    if (!driveForm) {
        WindowMessage(this, platform::Cp1252ToUtf8(platform::OutsideDrivesText(typed)).c_str(),
                      "Opciones", platform::gui::MB_OK | platform::gui::MB_ICONWARNING);
        OptPageControl->setCurrentIndex(0);
        DefRestLocEd->setFocus();
        return false;
    }
    const std::string location = *driveForm;
    // The public members change only when SaveDefaults returns true; otherwise they keep their
    // earlier values.
    if (settings_.SaveDefaults(location, v)) {
        DefRestoreLocation = location;
        DefSplitSize = v;
    }
    return true;
}
