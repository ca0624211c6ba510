/*
 * Gives dialogs two language and view hooks that do nothing, and converts code page 1252 text to
 * QString.
 */
#include "frontend/forms/TlngForm.h"

#include "platform/Cp1252.h"

TlngForm::TlngForm(QWidget* owner) : QDialog(owner) {
    ApplyLanguage(this);
}

void TlngForm::UpdateView(int /*reason*/) {}

void TlngForm::ApplyLanguage(QWidget* /*form*/) {}

QString Ansi(const std::string& text) {
    return QString::fromStdString(platform::Cp1252ToUtf8(text));
}
