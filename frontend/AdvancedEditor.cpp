/*
 * Moves the dialog's values between the options record and the plain struct view, and decides
 * whether they may be stored. Load fills view from the record, HasChanges compares the two,
 * Validate checks view and notes the field at fault, and Store writes view back. Store checks
 * nothing itself, so OkClick and AskSave both run Validate first. CloseQuery turns the outcome of
 * AskSave into a yes or no for the window and a modal result.
 */
#include "frontend/AdvancedEditor.h"

#include "platform/gui/Beeper.h"
#include "platform/gui/Prompter.h"

#include <climits>
#include <cstdio>

using namespace platform::gui;

namespace {

// Returns false so that a failed check can show its box and report the failure in one statement.
bool Warn(QWidget* parent, const std::string& text) {
    MessageBox(parent, text.c_str(), "Advertencia", MB_OK | MB_ICONWARNING);
    return false;
}

} // namespace

void AdvancedEditor::Load(const QLocale& locale) {
    view.checkFileSystems = record_.GetCheckFileSystems();
    view.verifyWrites = record_.GetVerifyWrites();
    view.verifyImage = record_.GetVerifyImage();
    const int c = record_.GetCompression();
    // A value other than 1 or 2 selects button 0, so one radio button is checked whatever the
    // record holds.
    view.compression = (c == 1 || c == 2) ? c : 0;
    view.splitImage = record_.GetSplitImage();
    // The grouped text, such as 670.000.000, reads back unchanged because ParseFileSize skips
    // whatever is not a digit.
    view.fileSize = locale.toString(static_cast<qlonglong>(record_.GetSplitSize())).toStdString();
    view.usePassword = record_.GetUsePassword();
    view.password = record_.GetPassword();
    view.passwordConfirm = record_.GetPasswordConfirm();
}

bool AdvancedEditor::SizeKey(char c) const {
    if ((c >= '0' && c <= '9') || c == '\b' || c == ',')
        return true;
    MessageBeep(0);
    return false;
}

std::uint32_t AdvancedEditor::ParseFileSize(const std::string& text) {
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            continue;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so v never comes near the 64-bit limit. "4294967296" ends here
        // and gives 0xFFFFFFFF.
        if (v > 0xFFFFFFFFull)
            return 0xFFFFFFFFu;
    }
    return static_cast<std::uint32_t>(v);
}

bool AdvancedEditor::Validate(QWidget* parent) {
    // Cleared first, so that a fault from an earlier check does not keep its field after a good
    // one.
    focus_ = AdvancedField::None;
    if (view.usePassword) {
        if (view.password.size() < 4) {
            focus_ = AdvancedField::Password;
            char text[80];
            // The literal is split after \xF1 because a hex escape takes in all hex digits that
            // follow, and the 'a' would count as one.
            std::snprintf(text, sizeof text,
                          "'Contrase\xF1"
                          "a' debe tener al menos %d caracteres.",
                          4);
            return Warn(parent, text);
        }
        if (view.password != view.passwordConfirm) {
            focus_ = AdvancedField::Password;
            return Warn(parent, "'Contrase\xF1"
                                "a' y 'Confirmar contrase\xF1"
                                "a' no coinciden.");
        }
    }
    if (view.splitImage) {
        const std::uint32_t size = ParseFileSize(view.fileSize);
        // Both limits are allowed. An empty field parses to 0 and an oversized one to 0xFFFFFFFF,
        // so this range test catches both.
        if (size < kMinSplitSize || size > kMaxSplitSize) {
            focus_ = AdvancedField::FileSize;
            return Warn(parent, "El tama\xF1o del archivo debe ser de entre 10.000.000 y "
                                "2.147.483.647 bytes.");
        }
    }
    return true;
}

int AdvancedEditor::SizeForRecord() const {
    const std::uint32_t size = ParseFileSize(view.fileSize);
    // Too large for the record (only reachable with splitting off): the default stands in.
    if (size == 0xFFFFFFFFu || size > static_cast<std::uint32_t>(INT_MAX))
        return AdvancedOptions::kDefaultSplitSize;
    // Lossless, as anything above INT_MAX has already returned. An empty field gives 0.
    return static_cast<int>(size);
}

// Writes the size and passwords even when their options are off. Call it only after Validate has
// accepted view.
void AdvancedEditor::Store() {
    record_.SetCheckFileSystems(view.checkFileSystems);
    record_.SetVerifyWrites(view.verifyWrites);
    record_.SetVerifyImage(view.verifyImage);
    record_.SetCompression(view.compression);
    record_.SetSplitImage(view.splitImage);
    record_.SetSplitSize(SizeForRecord());
    record_.SetUsePassword(view.usePassword);
    record_.SetPassword(view.password);
    record_.SetPasswordConfirm(view.passwordConfirm);
}

bool AdvancedEditor::HasChanges() const {
    // Maps the value just as Load does, so that loading alone does not count as a change.
    const int recordCompression = (record_.GetCompression() == 1 || record_.GetCompression() == 2)
                                      ? record_.GetCompression()
                                      : 0;
    if (view.checkFileSystems != record_.GetCheckFileSystems() ||
        view.verifyWrites != record_.GetVerifyWrites() ||
        view.verifyImage != record_.GetVerifyImage() || view.compression != recordCompression ||
        view.splitImage != record_.GetSplitImage() || view.usePassword != record_.GetUsePassword())
        return true;
    // Compared as numbers, so separators make no difference. With splitting off a differing size
    // is ignored; the passwords below follow the same rule.
    if (view.splitImage && SizeForRecord() != record_.GetSplitSize())
        return true;
    if (view.usePassword && (view.password != record_.GetPassword() ||
                             view.passwordConfirm != record_.GetPasswordConfirm()))
        return true;
    return false;
}

int AdvancedEditor::AskSave(QWidget* parent) {
    if (!HasChanges())
        return 5;
    switch (MessageBox(parent,
                       "\xBF"
                       "Desea guardar los cambios realizados?",
                       "Confirmaci\xF3n", MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES:
        if (!Validate(parent))
            return 2;
        Store();
        return 1;
    case IDNO:
        return 3;
    // Takes Cancel and any answer other than yes or no.
    default:
        return 4;
    }
}

int AdvancedEditor::OkClick(QWidget* parent) {
    confirmedByOk_ = true;
    // Read before Store, since afterwards view and record agree and the change would be lost from
    // the result.
    const bool changes = HasChanges();
    if (!Validate(parent))
        return 0;
    Store();
    return changes ? 1 : 2;
}

bool AdvancedEditor::CloseQuery(QWidget* parent, int* result) {
    *result = 2;
    // After a failed OK the dialog closes without asking and keeps nothing.
    if (confirmedByOk_)
        return true;
    switch (AskSave(parent)) {
    case 1:
        *result = 1;
        return true;
    case 3:
    case 5:
        return true;
    // Codes 2 and 4: bad input or a cancelled question keeps the window open.
    default:
        return false;
    }
}
