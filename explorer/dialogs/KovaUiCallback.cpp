// KovaUiCallback.cpp --- the explorer's image-store callback.

#include "explorer/dialogs/KovaUiCallback.h"

#include "engine/support/ProductSettings.h"
#include "explorer/dialogs/ProgressLogic.h"
#include "explorer/dialogs/TKovaProgDlg.h"
#include "explorer/dialogs/TfrmPassword.h"
#include "platform/Cp1252.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/Prompter.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using platform::gui::MB_ICONERROR;
using platform::gui::MB_ICONINFORMATION;
using platform::gui::MB_OK;
using platform::gui::MB_OKCANCEL;

// One byte more than kPasswordCharacters, for the terminating zero that AskPassword writes.
constexpr std::size_t kPasswordBuffer = 65;
constexpr std::size_t kPasswordCharacters = 64;

// Runs pending events so that windows repaint during long work. Handlers run inside this call, so
// a global dialog pointer may have changed by the time it returns; the progress methods test
// theirs again afterwards.
void ProcessMessages() {
    if (QApplication::instance() != nullptr)
        QApplication::processEvents();
}

std::string Caption() {
    return GetProductSettings().ProductShortName;
}

// The drive of a path: its first two characters.
std::string Drive(const char* path) {
    // strnlen stops at the terminator, so a path shorter than two characters is copied without
    // reading past its end: "C:\a" gives "C:", "C" gives "C", null gives an empty text.
    return path != nullptr ? std::string(path, strnlen(path, 2)) : std::string();
}

// Replaces each %s or %i with the next argument in order; the letter makes no difference, as the
// arguments are already texts. Inserted text goes straight to the output and is not scanned again,
// so a path containing "%s" stays as it is. Once the arguments run out, further placeholders are
// copied literally.
std::string Fill(const std::string& format, const std::vector<std::string>& args) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() &&
            (format[i + 1] == 's' || format[i + 1] == 'i') && next < args.size()) {
            out += args[next++];
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

// The format must name the path first and the drive second, because Fill goes by position. For
// "D:\x.img" the arguments are "D:\x.img" and "D:". True only for OK.
bool AskOkCancel(const std::string& format, const char* path) {
    const std::string text = Fill(format, {path != nullptr ? path : "", Drive(path)});
    const int answer = platform::gui::MessageBox(nullptr, text.c_str(), Caption().c_str(),
                                                 MB_OKCANCEL | MB_ICONINFORMATION);
    ProcessMessages();
    return answer == platform::gui::IDOK;
}

// Like AskOkCancel, but the medium number comes first, so a format must run number, path, drive.
bool AskOkCancelNumbered(const std::string& format, const char* path, std::uint32_t medium) {
    const std::string text =
        Fill(format, {std::to_string(medium), path != nullptr ? path : "", Drive(path)});
    const int answer = platform::gui::MessageBox(nullptr, text.c_str(), Caption().c_str(),
                                                 MB_OKCANCEL | MB_ICONINFORMATION);
    ProcessMessages();
    return answer == platform::gui::IDOK;
}

// Code page 1252 texts of the prompts.
const std::string kOpenFile = "Es necesario abrir el archivo %s.\n\n";

} // namespace

// Works on code page 1252 bytes, so each typed character counts once towards the limit. An
// embedded zero ends the text early. The letter \xf1, for instance, is above 127 and becomes '?',
// so it matches any other such letter.
std::u16string KovaPasswordText(const std::string& text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size() && i < kPasswordCharacters && text[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out += c > 127 ? u'?' : static_cast<char16_t>(c);
    }
    return out;
}

bool KOVA_UI_CALLBACK::PromptNewMedium(const char* path) {
    return AskOkCancel(
        "Se est\xe1 creando el archivo %s.\n\nInserte un nuevo medio en la unidad %s.", path);
}

bool KOVA_UI_CALLBACK::PromptFirstMediumForUpdate(const char* path) {
    return AskOkCancel("Es necesario actualizar el archivo %s.\n\nVuelva a insertar el primer "
                       "medio del conjunto de im\xe1genes en la unidad %s.",
                       path);
}

bool KOVA_UI_CALLBACK::PromptFirstMedium(const char* path) {
    // kOpenFile already holds the %s for the path, so the %s appended here takes the drive.
    return AskOkCancel(
        kOpenFile + "Inserte el primer medio del conjunto de im\xe1genes en la unidad %s.", path);
}

bool KOVA_UI_CALLBACK::PromptLastMedium(const char* path) {
    return AskOkCancel(
        kOpenFile + "Inserte el \xfaltimo medio del conjunto de im\xe1genes en la unidad %s.",
        path);
}

bool KOVA_UI_CALLBACK::PromptNextMedium(const char* path) {
    return AskOkCancel(kOpenFile + "Inserte el siguiente medio en la unidad %s.", path);
}

bool KOVA_UI_CALLBACK::PromptMediumWithFile(const char* path) {
    return AskOkCancel("Inserte el medio que contiene el archivo %s en la unidad %s.", path);
}

bool KOVA_UI_CALLBACK::PromptNewNumberedMedium(const char* path, std::uint32_t medium) {
    return AskOkCancelNumbered("Inserte un nuevo medio %i para el archivo %s en la unidad %s.",
                               path, medium);
}

bool KOVA_UI_CALLBACK::PromptNumberedMedium(const char* path, std::uint32_t medium) {
    return AskOkCancelNumbered("Inserte el medio %i que contiene el archivo %s en la unidad %s.",
                               path, medium);
}

void KOVA_UI_CALLBACK::NoticeWrongMedium(const char* /*path*/) {
    platform::gui::MessageBox(nullptr, "El medio no contiene el archivo correcto.",
                              Caption().c_str(), MB_OK | MB_ICONINFORMATION);
    ProcessMessages();
}

// Creates the dialog that VerifyProgress moves and VerifyEnd deletes. The global pointer is set
// before show(), because the dialog's show handling looks at the global pointers.
void KOVA_UI_CALLBACK::VerifyBegin() {
    KovaProgDlg = new TKovaProgDlg(nullptr);
    KovaProgDlg->MsgLbl()->setText(node_ != nullptr ? Ansi(node_->Path()) : QString());
    KovaProgDlg->ProgLbl()->setText("Verificando");
    KovaProgDlg->show();
}

bool KOVA_UI_CALLBACK::VerifyProgress(std::uint32_t total, std::uint32_t done) {
    // Creates the dialog on demand when progress arrives with none open; this one keeps the
    // constructor's default message.
    if (KovaProgDlg == nullptr) {
        KovaProgDlg = new TKovaProgDlg(nullptr);
        KovaProgDlg->show();
        ProcessMessages();
    }
    KovaProgDlg->ProgBar()->setValue(static_cast<int>(VerifyPercent(total, done)));
    ProcessMessages();
    // The pointer is tested again because processing events may have closed the dialog; a dialog
    // that is gone counts as not cancelled. False asks the caller to stop.
    return KovaProgDlg == nullptr || !KovaProgDlg->Cancelled();
}

void KOVA_UI_CALLBACK::VerifyEnd() {
    if (KovaProgDlg == nullptr)
        return;
    TKovaProgDlg* dialog = KovaProgDlg;
    // Cleared before hiding, so that hideEvent finds no verify dialog to enable and events
    // processed below cannot reach the object being deleted.
    KovaProgDlg = nullptr;
    dialog->ProgBar()->setValue(100);
    dialog->hide();
    delete dialog;
    ProcessMessages();
}

// Drives the second dialog, which may stand on top of the verify dialog. It is created at the
// first call and stays until IndexDone. False means that the user cancelled.
bool KOVA_UI_CALLBACK::IndexProgress(std::uint32_t first, std::uint32_t target,
                                     std::uint32_t current) {
    if (ExtImgProgDlg == nullptr) {
        ExtImgProgDlg = new TKovaProgDlg(nullptr);
        ExtImgProgDlg->show();
        ProcessMessages();
    }
    ExtImgProgDlg->ProgBar()->setValue(static_cast<int>(IndexPercent(first, target, current)));
    ProcessMessages();
    if (ExtImgProgDlg == nullptr)
        return true;
    // Cancelling index building also cancels the operation around it: the flag is passed on to the
    // other dialog, whose own progress call then reports it.
    if (ExtImgProgDlg->Cancelled() && KovaProgDlg != nullptr)
        KovaProgDlg->Cancel();
    return !ExtImgProgDlg->Cancelled();
}

bool KOVA_UI_CALLBACK::IndexDone() {
    if (ExtImgProgDlg == nullptr)
        return true;
    ExtImgProgDlg->ProgBar()->setValue(100);
    // Read before the dialog is deleted, as the answer is returned after it has gone.
    const bool cancelled = ExtImgProgDlg->Cancelled();
    // The verify dialog, if there is one, is still in KovaProgDlg here, so hideEvent makes it
    // usable again.
    ExtImgProgDlg->hide();
    delete ExtImgProgDlg;
    ExtImgProgDlg = nullptr;
    ProcessMessages();
    return !cancelled;
}

// Tries the remembered password silently first, then prompts until the checker accepts a text or
// the user cancels. Only acceptance gives true; a null checker gives false at once.
bool KOVA_UI_CALLBACK::RequestPassword(PasswordChecker* checker) {
    if (checker == nullptr)
        return false;
    std::string remembered;
    if (node_ != nullptr) {
        // The node's own password takes precedence; a partition node without one falls back to
        // that of its image node.
        remembered = node_->Password();
        if (remembered.empty() && node_->ImageNode() != nullptr)
            remembered = node_->ImageNode()->Password();
    }
    // Counts rejected typed passwords only. A remembered one that fails does not raise it, so the
    // first prompt comes without the "not valid" box.
    std::uint32_t k = 0;
    bool ask = remembered.empty();
    for (;;) {
        std::string text = remembered;
        if (ask) {
            char buffer[kPasswordBuffer] = {};
            if (!AskPassword(buffer, sizeof buffer, k))
                return false;
            text = buffer;
        }
        if (checker->TryPassword(KovaPasswordText(text).c_str()))
            return true;
        // A rejected remembered password is taken to mean that the image holds several. The user
        // is told so once, and from then on each round asks. The literals are split after \xf1
        // because a following "a" would be read as another hex digit of the escape.
        if (!ask) {
            platform::gui::MessageBox(nullptr,
                                      "El archivo de imagen contiene varias contrase\xf1"
                                      "as; "
                                      "introduzca contrase\xf1"
                                      "a adicional.",
                                      "Contrase\xf1"
                                      "as adicionales",
                                      MB_OK | MB_ICONINFORMATION);
            ask = true;
            continue;
        }
        ++k;
    }
}

bool KOVA_UI_CALLBACK::AskPassword(char* buffer, std::uint32_t size, std::uint32_t k) {
    if (buffer == nullptr || size == 0)
        return false;
    // From the second prompt on, k is above 0 and the previous text has been rejected, so the
    // error box comes before the form.
    if (k > 0)
        platform::gui::MessageBox(nullptr,
                                  "La contrase\xf1"
                                  "a introducida no es v\xe1lida para esta imagen. "
                                  "(Las contrase\xf1"
                                  "as distinguen entre may\xfasculas y "
                                  "min\xfasculas).",
                                  "Contrase\xf1"
                                  "a no v\xe1lida",
                                  MB_OK | MB_ICONERROR);
    TfrmPassword form(nullptr);
    // The form ends with 1 for OK; every other result counts as Cancel and leaves buffer and node
    // untouched.
    if (platform::gui::RunModal(form) != 1)
        return false;
    const std::string text = platform::Utf8ToCp1252(form.edtPassword()->text().toStdString());
    // strncpy writes no terminator when the text fills the space, hence the explicit zero below.
    // With a size of 65, at most 64 bytes are kept.
    std::strncpy(buffer, text.c_str(), size - 1);
    buffer[size - 1] = '\0';
    // Password() returns a reference, so this changes the node itself. It receives the shortened
    // text from the buffer, before RequestPassword has had it checked.
    if (node_ != nullptr)
        node_->Password() = buffer;
    return true;
}
