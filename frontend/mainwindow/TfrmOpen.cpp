/*
 * Lets the user open, save under or delete the .trd files in the TRDefs folder below the install
 * path. The text field drives each command: picking a list entry copies its name there, and
 * opening, saving and deleting add the extension to that text again. Accepting runs NameIsValid
 * first and then looks for the file: opening needs it to exist, while saving asks before replacing
 * it. The dialog then closes with result 1 and the name in definitionName_; a cancel gives result
 * 2 and empties that name.
 */
#include "frontend/mainwindow/TfrmOpen.h"

#include "frontend/FrontEndPictures.h"
#include "frontend/mainwindow/DefinitionLogic.h"
#include "platform/HostFs.h"
#include "platform/Win32Error.h"
#include "platform/gui/Prompter.h"

#include <QContextMenuEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <algorithm>

namespace {

// Only the first %s is filled in, by text replacement and not by formatting, so a percent sign in
// a file name is shown as typed.
void Box(QWidget* owner, std::string text, const std::string& value, const char* caption,
         std::uint32_t flags) {
    const std::size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, value);
    platform::gui::MessageBox(owner, text.c_str(), caption, flags);
}

// The length test must come first: for a shorter name size() - 4 would wrap around and make substr
// throw. For "a.trd" the compared part starts at index 1.
bool EndsWithTrd(const std::string& name) {
    return name.size() >= 4 && SameDefinitionName(name.substr(name.size() - 4), ".trd");
}

} // namespace

TfrmOpen::TfrmOpen(QWidget* owner, std::string definitionName, std::string installPath, int mode)
    : TlngForm(owner), mode_(mode), definitionName_(std::move(definitionName)),
      installPath_(std::move(installPath)) {
    setObjectName("TfrmOpen");
    resize(439, 218);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(Ansi("Definiciones de Tempra existentes:"), this), 0, 0, 1, 2);
    flbFileName_ = new QListWidget(this);
    flbFileName_->setObjectName("flbFileName");
    flbFileName_->installEventFilter(this);
    grid->addWidget(flbFileName_, 1, 0, 3, 1);
    auto* lblFileName = new QLabel(Ansi("&Nombre de definici\xF3n:"), this);
    // This text is set before textChanged is connected, so it does not enable the button.
    // showEvent replaces it with the current name.
    txtFileName_ = new QLineEdit(QStringLiteral("*.TRD"), this);
    txtFileName_->setObjectName("txtFileName");
    lblFileName->setBuddy(txtFileName_);
    grid->addWidget(lblFileName, 4, 0);
    grid->addWidget(txtFileName_, 5, 0);
    btnOpen_ = new QPushButton(this);
    btnOpen_->setObjectName("btnOpen");
    btnOpen_->setDefault(true);
    btnCancel_ = new QPushButton(Ansi("Cancelar"), this);
    btnCancel_->setObjectName("btnCancel");
    grid->addWidget(btnOpen_, 4, 1);
    grid->addWidget(btnCancel_, 5, 1);
    popup_ = new QMenu(this);
    mnuOpenPopup_ = popup_->addAction(QString());
    popup_->addSeparator();
    QAction* deleteItem = popup_->addAction(Ansi("Eli&minar"));

    if (mode_ == 0) {
        setWindowTitle(Ansi("Abrir definici\xF3n de Tempra"));
        btnOpen_->setText(Ansi("&Abrir..."));
        mnuOpenPopup_->setText(Ansi("&Abrir"));
        btnOpen_->setIcon(QIcon(MenuPicture(1, true)));
    } else if (mode_ == 1 || mode_ == 2) {
        setWindowTitle(Ansi("Guardar la definici\xF3n de Tempra como"));
        btnOpen_->setText(Ansi("&Guardar"));
        mnuOpenPopup_->setText(Ansi("&Guardar"));
        btnOpen_->setIcon(QIcon(MenuPicture(2, true)));
    }
    // Stays disabled until the field receives text, whether typed, picked from the list or filled
    // in by showEvent.
    btnOpen_->setEnabled(false);

    connect(btnOpen_, &QPushButton::clicked, this, [this] { btnOpenClick(); });
    connect(mnuOpenPopup_, &QAction::triggered, this, [this] { btnOpenClick(); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(deleteItem, &QAction::triggered, this, [this] { DeleteDefinition(); });
    connect(txtFileName_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!text.isEmpty())
            btnOpen_->setEnabled(true);
    });
    connect(flbFileName_, &QListWidget::currentTextChanged, this, [this](const QString& text) {
        // Emptying the list in RefreshList can report an empty current text, which must not wipe
        // the field.
        if (text.isEmpty())
            return;
        txtFileName_->setText(text);
        btnOpen_->setEnabled(true);
    });
    connect(flbFileName_, &QListWidget::itemDoubleClicked, this, [this] { btnOpenClick(); });
    RefreshList();
}

// The install path must end in a backslash: "C:\App\" gives "C:\App\TRDefs". The result has no
// closing backslash, so callers add one before the file name.
std::string TfrmOpen::Folder() const {
    return installPath_ + "TRDefs";
}

// A character outside Latin-1 has no byte of its own and may come out as a question mark, which
// NameIsValid refuses when saving.
std::string TfrmOpen::FieldText() const {
    return txtFileName_->text().toLatin1().toStdString();
}

void TfrmOpen::RefreshList() {
    flbFileName_->clear();
    std::vector<std::string> names;
    platform::WIN32_FIND_DATAA data;
    // The search covers all entries; the loop then drops folders and other extensions.
    const std::string pattern = Folder() + "\\*";
    platform::HANDLE find = platform::Host().FindFirstFile(pattern.c_str(), &data);
    if (find) {
        do {
            const std::string name = data.cFileName;
            if (!(data.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY) && EndsWithTrd(name))
                names.push_back(RemoveDefinitionExtension(name));
        } while (platform::Host().FindNextFile(find, &data));
        platform::Host().FindClose(find);
    }
    // Sorts by byte value, so capitals come first: "Zeta" stands before "alfa".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        flbFileName_->addItem(QString::fromLatin1(name.c_str()));
}

void TfrmOpen::showEvent(QShowEvent* event) {
    TlngForm::showEvent(event);
    txtFileName_->setText(QString::fromLatin1(RemoveDefinitionExtension(definitionName_).c_str()));
    txtFileName_->setFocus();
}

// When opening, any name passes, because btnOpenClick reports a missing file itself. On a bad name
// the message and the return to the field happen here, so the caller just stops.
bool TfrmOpen::NameIsValid() {
    if (mode_ == 0)
        return true;
    const std::string name = AddDefinitionExtension(FieldText());
    const std::string path = Folder() + "\\" + name;
    // Characters no definition file name may hold give the system's invalid-name answer.
    bool invalid = name.find_first_of("<>:\"/\\|?*") != std::string::npos;
    if (!invalid &&
        platform::Host().GetFileAttributes(path.c_str()) == platform::INVALID_FILE_ATTRIBUTES) {
        // The error has to be read straight after the failed call, before another one replaces it.
        // A plain "file not found" is the normal answer for a new name and stays valid, while a
        // missing TRDefs folder is reported as an invalid name.
        const std::uint32_t error = platform::GetLastError();
        invalid = error == platform::ERROR_INVALID_NAME || error == platform::ERROR_PATH_NOT_FOUND;
    }
    if (invalid) {
        Box(this, " '%s' es un nombre de definici\xF3n no v\xE1lido.",
            RemoveDefinitionExtension(FieldText()), "Informaci\xF3n",
            platform::gui::MB_OK | platform::gui::MB_ICONINFORMATION);
        txtFileName_->setFocus();
    }
    return !invalid;
}

void TfrmOpen::btnOpenClick() {
    if (!NameIsValid())
        return;
    const std::string path = Folder() + "\\" + AddDefinitionExtension(FieldText());
    const std::uint32_t attributes = platform::Host().GetFileAttributes(path.c_str());
    // A folder that bears the name does not count as an existing definition.
    const bool exists = attributes != platform::INVALID_FILE_ATTRIBUTES &&
                        !(attributes & platform::FILE_ATTRIBUTE_DIRECTORY);
    if (mode_ == 0 && !exists) {
        Box(this, "No se pudo encontrar '%s'.", path, "Error",
            platform::gui::MB_OK | platform::gui::MB_ICONERROR);
        txtFileName_->setFocus();
        return;
    }
    if (mode_ != 0 && exists) {
        const int answer = [&] {
            // The literal is split after \xBF because D is a hexadecimal digit: written together,
            // the escape would swallow it.
            std::string text = "La definici\xF3n '%s' ya existe. \xBF"
                               "Desea sustituir la definici\xF3n existente?";
            text.replace(text.find("%s"), 2, RemoveDefinitionExtension(FieldText()));
            return platform::gui::MessageBox(this, text.c_str(), "Advertencia",
                                             platform::gui::MB_YESNOCANCEL |
                                                 platform::gui::MB_ICONWARNING);
        }();
        // Cancel ends the whole dialog just as btnCancelClick does, No keeps it open for another
        // name, and Yes goes on to accept the name below.
        if (answer == platform::gui::IDCANCEL) {
            definitionName_.clear();
            done(2);
            return;
        }
        if (answer != platform::gui::IDYES) {
            txtFileName_->setFocus();
            return;
        }
    }
    // The name is kept with its extension but without the folder.
    definitionName_ = AddDefinitionExtension(FieldText());
    done(1);
}

void TfrmOpen::btnCancelClick() {
    definitionName_.clear();
    done(2);
}

void TfrmOpen::DeleteDefinition() {
    const std::string field = FieldText();
    const std::string name = AddDefinitionExtension(field);
    const std::uint32_t error = platform::gui::MB_OK | platform::gui::MB_ICONERROR;
    // The definition the dialog was opened with cannot be deleted from here. The test comes before
    // the question, so the user is not asked in vain.
    if (SameDefinitionName(name, definitionName_)) {
        Box(this, "\xBFNo se pudo eliminar '%s'?", field, "Error", error);
        return;
    }
    std::string question = "\xBFSeguro que desea eliminar '";
    question += field;
    question += "'?";
    if (platform::gui::MessageBox(this, question.c_str(), "Confirmar la eliminaci\xF3n",
                                  platform::gui::MB_YESNO | platform::gui::MB_ICONQUESTION) !=
        platform::gui::IDYES)
        return;
    std::string path = Folder();
    path += '\\';
    path += name;
    if (!platform::Host().DeleteFile(path.c_str())) {
        Box(this, "\xBFNo se pudo eliminar '%s'?", field, "Error", error);
        return;
    }
    // The list is read again from disk, and the field is emptied so that it no longer names the
    // deleted file.
    RefreshList();
    txtFileName_->clear();
}

void TfrmOpen::ShowPopup(const QPoint& at) {
    // itemAt expects viewport coordinates, while the event supplies a screen position.
    QListWidgetItem* item = flbFileName_->itemAt(flbFileName_->viewport()->mapFromGlobal(at));
    if (!item)
        return;
    // The menu commands act on the field, so it has to take over the clicked name. It is set
    // explicitly because setCurrentItem sends no change signal when the item is already the
    // current one.
    if (!item->isSelected()) {
        flbFileName_->setCurrentItem(item);
        txtFileName_->setText(item->text());
    }
    popup_->popup(at);
}

// Returning true keeps the list from handling the Delete key or the context menu request a second
// time.
bool TfrmOpen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == flbFileName_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        DeleteDefinition();
        return true;
    }
    if (watched == flbFileName_ && event->type() == QEvent::ContextMenu) {
        ShowPopup(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    return TlngForm::eventFilter(watched, event);
}
