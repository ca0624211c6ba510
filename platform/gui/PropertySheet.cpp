/*
 * Builds a tabbed dialog with OK, Cancel and Apply and leads its pages through one run. DoModal
 * initialises the pages, runs the dialog through the form runner, tells them of a cancel and then
 * of the end; OK and Apply both go through ApplyAll. AddPage gives a page its way back to the
 * sheet, so that SetModified can enable Apply.
 */
#include "platform/gui/PropertySheet.h"

#include "platform/gui/FormRunner.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace platform::gui {

PropertyPage::PropertyPage(const QString& title, QWidget* parent)
    : QWidget(parent), title_(title) {}

void PropertyPage::SetModified(bool modified) {
    modified_ = modified_ || modified;
    // A page changed before AddPage keeps its mark but has no sheet to tell.
    if (modified && sheet_)
        sheet_->PageChanged();
}

PropertySheet::PropertySheet(const QString& caption, QWidget* parent) : QDialog(parent) {
    setObjectName("CPropertySheet");
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    layout->addWidget(tabs_);
    auto* buttons = new QDialogButtonBox(this);
    auto* ok = buttons->addButton("Aceptar", QDialogButtonBox::AcceptRole);
    ok->setObjectName("1");
    ok->setDefault(true);
    auto* cancel = buttons->addButton("Cancelar", QDialogButtonBox::RejectRole);
    cancel->setObjectName("2");
    apply_ = buttons->addButton("Aplicar", QDialogButtonBox::ApplyRole);
    apply_->setObjectName("12321");
    apply_->setEnabled(false);
    layout->addWidget(buttons);
    QObject::connect(ok, &QPushButton::clicked, this, [this] {
        if (ApplyAll())
            done(1);
    });
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    QObject::connect(apply_, &QPushButton::clicked, this, [this] {
        if (ApplyAll())
            apply_->setEnabled(false);
    });
}

void PropertySheet::AddPage(PropertyPage* page) {
    page->sheet_ = this;
    pages_.push_back(page);
    tabs_->addTab(page, page->Title());
}

void PropertySheet::PageChanged() {
    apply_->setEnabled(true);
}

bool PropertySheet::ApplyAll() {
    // Stops at the first refusal. If the second of three pages refuses, the first has already
    // applied and will do so again on the next try, the third is not asked, and all marks stay.
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        if (!pages_[i]->OnApply()) {
            tabs_->setCurrentIndex(static_cast<int>(i));
            return false;
        }
    }
    for (PropertyPage* page : pages_)
        page->modified_ = false;
    return true;
}

int PropertySheet::DoModal(int startPage) {
    for (PropertyPage* page : pages_)
        page->OnInitDialog();
    tabs_->setCurrentIndex(startPage);
    int result = RunModal(*this);
    // Any other result, such as the 0 of reject, becomes 2. OnCancel also follows an earlier
    // Apply, so pages cannot take it to mean that nothing was applied.
    if (result != 1) {
        result = 2;
        for (PropertyPage* page : pages_)
            page->OnCancel();
    }
    for (PropertyPage* page : pages_)
        page->OnDestroy();
    return result;
}

} // namespace platform::gui
