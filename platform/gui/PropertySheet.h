#pragma once
// A property sheet: pages on tabs with OK, Cancel and Apply, as the common controls' sheet
// works. Every page is created with the sheet (its OnInitDialog runs before the sheet shows),
// so OK applies every page, in order, also those never shown; a page that refuses keeps the
// sheet open on it. The sheet is known to scripts as "CPropertySheet"; its buttons are "1"
// (OK), "2" (Cancel) and "12321" (Apply), the ids the sheet gives them.

#include <QDialog>
#include <QWidget>
#include <vector>

class QPushButton;
class QTabWidget;

namespace platform::gui {

class PropertyPage : public QWidget {
public:
    explicit PropertyPage(const QString& title, QWidget* parent = nullptr);
    const QString& Title() const { return title_; }
    void SetTitle(const QString& title) { title_ = title; }

    virtual void OnInitDialog() {}
    // False keeps the sheet open on this page.
    virtual bool OnApply() { return true; }
    virtual void OnCancel() {}
    // After the sheet has closed, OK or Cancel.
    virtual void OnDestroy() {}

    // Marks the page changed: the sheet enables Apply. Nothing clears the mark but an apply
    // of the whole sheet.
    void SetModified(bool modified = true);
    bool IsModified() const { return modified_; }

private:
    friend class PropertySheet;
    QString title_;
    bool modified_ = false;
    class PropertySheet* sheet_ = nullptr;
};

class PropertySheet : public QDialog {
public:
    explicit PropertySheet(const QString& caption, QWidget* parent = nullptr);
    // The sheet does not own the pages' objects' lifetimes beyond its own: pages become its
    // children (give heap pages, or take them back before the sheet dies).
    void AddPage(PropertyPage* page);
    // Shows the sheet through the form runner in force at startPage; then OnDestroy of every
    // page. The dialog's result: 1 for OK, 2 for Cancel.
    int DoModal(int startPage = 0);
    void PageChanged();
    QTabWidget* Tabs() const { return tabs_; }

private:
    bool ApplyAll();
    QTabWidget* tabs_;
    QPushButton* apply_;
    std::vector<PropertyPage*> pages_;
};

} // namespace platform::gui
