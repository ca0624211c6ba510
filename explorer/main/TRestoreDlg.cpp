// The restore dialog.

#include "explorer/main/TRestoreDlg.h"

#include "engine/support/FileSysExtender.h"
#include "explorer/main/RestoreFiles.h"
#include "explorer/main/WindowMessage.h"
#include "frontend/forms/HelpContext.h"
#include "platform/Cp1252.h"
#include "platform/DriveMap.h"
#include "platform/gui/FileDialogs.h"
#include "platform/gui/Prompter.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <optional>
#include <vector>

namespace {

// Asks for a restore destination, makes sure the folder exists, and leaves the answer in
// Destination with RestoreResult set to 1. The folder helpers ahead of the dialog also stand
// alone; the options dialog uses BrowseForFolder too. The click and text handlers keep the two
// radio buttons, the path field and the Restore button in step. The original path's label has to
// be filled before FormActivate, which decides from its text whether that choice is offered. Paths
// stay in Cp1252 for file work and are converted to UTF-8 for display.
std::string Formatted(const char* format, const std::string& path) {
    // Room for the format, the path and the terminator, which is enough for exactly one %s. A
    // 10-character format with a 5-character path gives 13 characters and a terminator, 14 bytes
    // in a buffer of 16, since the two characters of %s are replaced.
    std::vector<char> out(std::char_traits<char>::length(format) + path.size() + 1);
    std::snprintf(out.data(), out.size(), format, path.c_str());
    return out.data();
}

} // namespace

// True when the path already exists or has just been created. False covers both a refusal and a
// failed creation; the failure has already been reported here, so callers need no message of their
// own.
bool EnsureDirectory(QWidget* owner, const std::string& path) {
    if (fsxExists(path.c_str()))
        return true;
    const std::string shown = platform::Cp1252ToUtf8(path);
    if (WindowMessage(
            owner, Formatted("El directorio %s no existe.\n¿Desea crearlo?", shown).c_str(),
            "No se encontró el directorio",
            platform::gui::MB_YESNO | platform::gui::MB_ICONQUESTION) != platform::gui::IDYES)
        return false;
    // Creation takes the original path, not the UTF-8 copy made for the messages.
    if (CreateDirectoryPath(path))
        return true;
    WindowMessage(owner, Formatted("No se pudo crear el directorio %s.", shown).c_str(),
                  "Error en la creación del directorio",
                  platform::gui::MB_OK | platform::gui::MB_ICONWARNING);
    return false;
}

std::string BrowseForFolder(QWidget* owner) {
    // Cancelling gives an empty string, which callers test for or show as an emptied field.
    return platform::gui::CurrentFileDialogs()
        .BrowseForFolder("Seleccionar una carpeta", "", owner)
        .value_or(std::string());
}

TRestoreDlg::TRestoreDlg(QWidget* owner) : TlngForm(owner) {
    setObjectName("TRestoreDlg");
    setWindowTitle("Restaurar");
    auto* layout = new QVBoxLayout(this);
    auto* frame = new QFormLayout;
    ImageName = new QLabel(this);
    PartitionName = new QLabel(this);
    frame->addRow("Imagen:", ImageName);
    frame->addRow(QString::fromUtf8("Partición:"), PartitionName);
    layout->addLayout(frame);
    layout->addWidget(new QLabel("Restaurar:", this));
    RestoreList = new QTreeWidget(this);
    RestoreList->setObjectName("RestoreList");
    RestoreList->setHeaderHidden(true);
    RestoreList->setRootIsDecorated(false);
    RestoreList->setColumnWidth(0, 250);
    layout->addWidget(RestoreList);
    UserDestRBtn = new QRadioButton("A este &destino:", this);
    UserDestRBtn->setObjectName("UserDestRBtn");
    UserDestRBtn->setChecked(true);
    layout->addWidget(UserDestRBtn);
    auto* dest = new QHBoxLayout;
    DestEd = new QLineEdit(this);
    DestEd->setObjectName("DestEd");
    BrowseBtn = new QPushButton("...", this);
    BrowseBtn->setObjectName("BrowseBtn");
    dest->addWidget(DestEd);
    dest->addWidget(BrowseBtn);
    layout->addLayout(dest);
    OrigDestRBtn = new QRadioButton("Restaurar a la ruta &original", this);
    OrigDestRBtn->setObjectName("OrigDestRBtn");
    // Radio buttons under one parent normally exclude each other, and a click cannot untick the
    // checked one. With that turned off a click toggles the button, so the click handlers have to
    // untick the other one themselves.
    OrigDestRBtn->setAutoExclusive(false);
    UserDestRBtn->setAutoExclusive(false);
    layout->addWidget(OrigDestRBtn);
    OrigDestLbl = new QLabel("%s", this);
    layout->addWidget(OrigDestLbl);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    RestoreBtn = new QPushButton("&Restaurar", this);
    RestoreBtn->setObjectName("RestoreBtn");
    RestoreBtn->setDefault(true);
    // Disabled because the destination starts empty; typing a path or choosing the original one
    // enables it.
    RestoreBtn->setEnabled(false);
    CancelBtn = new QPushButton("Cancelar", this);
    CancelBtn->setObjectName("CancelBtn");
    buttons->addWidget(RestoreBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);
    connect(UserDestRBtn, &QRadioButton::clicked, this, [this] { UserDestRBtnClick(); });
    connect(OrigDestRBtn, &QRadioButton::clicked, this, [this] { OrigDestRBtnClick(); });
    connect(DestEd, &QLineEdit::textChanged, this, [this] { DestEdChange(); });
    connect(BrowseBtn, &QPushButton::clicked, this, [this] { BrowseBtnClick(); });
    connect(RestoreBtn, &QPushButton::clicked, this, [this] { RestoreBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
}

void TRestoreDlg::FormActivate() {
    SetHelpContext(this, 5);
    const QString original = OrigDestLbl->text();
    // The original path is offered only when the label holds text that does not begin with an
    // asterisk: "C:\Datos" enables the button and its label, while an empty text or "*" disables
    // both.
    const bool enabled = !original.isEmpty() && !original.startsWith('*');
    OrigDestRBtn->setEnabled(enabled);
    OrigDestLbl->setEnabled(enabled);
    DestEd->setFocus();
}

void TRestoreDlg::UserDestRBtnClick() {
    if (UserDestRBtn->isChecked()) {
        DestEd->setEnabled(true);
        // Unticking from code does not emit clicked, so the other button's handler does not run in
        // turn and undo this one's settings.
        OrigDestRBtn->setChecked(false);
        RestoreBtn->setEnabled(!DestEd->text().isEmpty());
    } else {
        DestEd->setEnabled(false);
    }
}

void TRestoreDlg::OrigDestRBtnClick() {
    if (OrigDestRBtn->isChecked()) {
        DestEd->setEnabled(false);
        UserDestRBtn->setChecked(false);
        // Enabled even with an empty destination field, since the path will come from the label.
        RestoreBtn->setEnabled(true);
    } else {
        DestEd->setEnabled(true);
        RestoreBtn->setEnabled(!DestEd->text().isEmpty());
    }
}

void TRestoreDlg::DestEdChange() {
    RestoreBtn->setEnabled(!DestEd->text().isEmpty());
}

void TRestoreDlg::BrowseBtnClick() {
    const std::string chosen = BrowseForFolder(this);
    // Setting the text runs DestEdChange when the text differs, so the Restore button is already
    // enabled before it is given the focus; a disabled button would not take it. After a cancel
    // the field is emptied and the focus stays where it was.
    DestEd->setText(QString::fromStdString(platform::Cp1252ToUtf8(chosen)));
    if (!chosen.empty())
        RestoreBtn->setFocus();
}

// Destination and RestoreResult are written only after the path has a drive form and its folder
// exists. Every earlier exit leaves the dialog open for another try.
void TRestoreDlg::RestoreBtnClick() {
    const bool user = UserDestRBtn->isChecked();
    const std::string typed = (user ? DestEd->text() : OrigDestLbl->text()).toStdString();
    const std::optional<std::string> driveForm = platform::UserPathToDriveForm(typed);
    if (!driveForm) {
        WindowMessage(this, platform::Cp1252ToUtf8(platform::OutsideDrivesText(typed)).c_str(),
                      "Restaurar", platform::gui::MB_OK | platform::gui::MB_ICONWARNING);
        DestEd->setFocus();
        DestEd->selectAll();
        return;
    }
    const std::string chosen = *driveForm;
    if (!EnsureDirectory(this, chosen)) {
        // The field is selected for retyping only if the path came from it; a path taken from the
        // label cannot be edited there.
        if (user) {
            DestEd->setFocus();
            DestEd->selectAll();
        }
        return;
    }
    Destination = chosen;
    // Set before closing, because close() does not accept the dialog: this value, not the dialog's
    // own result, tells a confirmed restore from a cancelled one.
    RestoreResult = 1;
    close();
}

// Leaves Destination and RestoreResult untouched, so they keep the values they had before the
// click.
void TRestoreDlg::CancelBtnClick() {
    close();
}
