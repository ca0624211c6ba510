#pragma once
// The base of the dialogs of both window programs: a plain form with a language hook run once at
// construction and a view-update hook that dialogs may override; both do nothing here.
//
// Forms are known to the form runner by their objectName: each form sets it to its class name.

#include <QDialog>
#include <string>

class TlngForm : public QDialog {
public:
    explicit TlngForm(QWidget* owner);
    ~TlngForm() override = default;

    virtual void UpdateView(int reason);

protected:
    void ApplyLanguage(QWidget* form);
};

// Code page 1252 texts, as the programs hold them, for Qt.
QString Ansi(const std::string& text);
