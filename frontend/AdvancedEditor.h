#pragma once
// The rules of the advanced options dialog over the state of its controls: loading the record,
// which fields are enabled, the size field's keys, checking, storing, and the questions when
// the dialog closes. Boxes and the question go through the prompter.

#include "frontend/AdvancedOptions.h"

#include <QLocale>
#include <cstdint>
#include <string>

class QWidget;

// What the dialog's controls hold.
struct AdvancedView {
    bool checkFileSystems = false;
    bool verifyWrites = false;
    bool verifyImage = false;
    int compression = 0; // the radio button checked: 0 high, 1 low, 2 none
    bool splitImage = false;
    std::string fileSize;
    bool usePassword = false;
    std::string password; // code page 1252
    std::string passwordConfirm;
};

enum class AdvancedField { None, Password, FileSize };

class AdvancedEditor {
public:
    static constexpr std::uint32_t kMinSplitSize = 10000000;
    static constexpr std::uint32_t kMaxSplitSize = 2147483647;

    explicit AdvancedEditor(AdvancedOptions& record) : record_(record) {}

    AdvancedView view;

    // The controls from the record; the size with the locale's thousands separators.
    void Load(const QLocale& locale);
    bool SplitFieldsEnabled() const { return view.splitImage; }
    bool PasswordFieldsEnabled() const { return view.usePassword; }
    // A key typed into the enabled size field: digits, backspace and ',' go in; anything else
    // is dropped with a beep (false).
    bool SizeKey(char c) const;
    // The digits of text as an unsigned number: empty 0, too large 0xFFFFFFFF.
    static std::uint32_t ParseFileSize(const std::string& text);

    // Checks the controls; on a fault shows its box and names the field to focus.
    bool Validate(QWidget* parent);
    AdvancedField FocusField() const { return focus_; }
    void Store();
    bool HasChanges() const;
    // 1 stored and closed, 2 kept open (bad input), 3 closed without storing, 4 kept open,
    // 5 nothing changed.
    int AskSave(QWidget* parent);

    // OK: 1 (OK) or 2 (Cancel) to close with, 0 to stay open.
    int OkClick(QWidget* parent);
    // The window is closing: whether it may, and the modal result it then closes with.
    bool CloseQuery(QWidget* parent, int* result);

private:
    int SizeForRecord() const;

    AdvancedOptions& record_;
    AdvancedField focus_ = AdvancedField::None;
    bool confirmedByOk_ = false;
};
