// TKovaProgDlg.cpp --- the explorer's progress dialog.

#include "explorer/dialogs/TKovaProgDlg.h"

#include "engine/services/Progress.h"
#include "explorer/dialogs/ProgressLogic.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

// Whoever creates a dialog stores it here and sets the pointer back to null when deleting it;
// showEvent, hideEvent and UpdateProgress rely on that.
TKovaProgDlg* KovaProgDlg = nullptr;
TKovaProgDlg* ExtImgProgDlg = nullptr;

namespace {

// A QPointer turns null by itself when the window is destroyed, so a progress dialog that outlives
// the main window does not touch a dead widget.
QPointer<QWidget>& MainWindow() {
    static QPointer<QWidget> window;
    return window;
}

void EnableMain(bool enable) {
    if (QWidget* w = MainWindow())
        w->setEnabled(enable);
}

} // namespace

TKovaProgDlg::TKovaProgDlg(QWidget* owner) : TlngForm(owner) {
    setObjectName("TKovaProgDlg");
    setWindowTitle(Ansi("Marcha"));
    // CustomizeWindowHint with only the title hint leaves out the close button, so the user ends
    // the operation through Cancel.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowModality(Qt::ApplicationModal);
    setCursor(Qt::WaitCursor);
    msgLbl_ = new QLabel(Ansi("Extendiendo el \xedndice de im\xe1genes..."), this);
    msgLbl_->setObjectName("MsgLbl");
    progLbl_ = new QLabel(this);
    progLbl_->setObjectName("ProgLbl");
    lblFileName_ = new QLabel(this);
    lblFileName_->setObjectName("lblFileName");
    progBar_ = new QProgressBar(this);
    progBar_->setObjectName("ProgBar");
    // Matches the percentages from 0 to 100 that the callers set.
    progBar_->setRange(0, 100);
    progBar_->setValue(0);
    cancelBtn_ = new QPushButton(Ansi("&Cancelar"), this);
    cancelBtn_->setObjectName("CancelBtn");
    cancelBtn_->setCursor(Qt::ArrowCursor);
    connect(cancelBtn_, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(msgLbl_);
    layout->addWidget(progLbl_);
    layout->addWidget(lblFileName_);
    layout->addWidget(progBar_);
    layout->addWidget(cancelBtn_, 0, Qt::AlignHCenter);
    resize(360, 150);
    ApplyLanguage(this);
}

TKovaProgDlg::~TKovaProgDlg() {
    // The base destructor would hide it without this class's hide handling.
    if (isVisible())
        hide();
}

void TKovaProgDlg::SetMainWindow(QWidget* window) {
    MainWindow() = window;
}

// With both dialogs present, the verify dialog is disabled as well, leaving input to the index
// dialog. This needs the creator to have stored the new dialog in its global pointer before
// calling show().
void TKovaProgDlg::showEvent(QShowEvent* event) {
    TlngForm::showEvent(event);
    EnableMain(false);
    if (KovaProgDlg != nullptr && ExtImgProgDlg != nullptr)
        KovaProgDlg->setEnabled(false);
}

// Gives the main window back even if the other progress dialog is still on screen; changeEvent
// takes it away again once that dialog becomes active.
void TKovaProgDlg::hideEvent(QHideEvent* event) {
    TlngForm::hideEvent(event);
    EnableMain(true);
    if (KovaProgDlg != nullptr)
        KovaProgDlg->setEnabled(true);
}

void TKovaProgDlg::changeEvent(QEvent* event) {
    TlngForm::changeEvent(event);
    // Needed after one of two dialogs has been hidden: the remaining one finds the main window
    // enabled when it is activated and disables it again.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && MainWindow() &&
        MainWindow()->isEnabled())
        EnableMain(false);
}

// The arguments are ignored; the percentage is fetched from the engine's progress state instead.
std::uint32_t UpdateProgress(std::uint32_t /*code*/, std::uint32_t /*phase*/,
                             std::uint32_t /*value*/, std::uint32_t /*mask1*/,
                             std::uint32_t /*mask2*/) {
    if (KovaProgDlg == nullptr)
        return 0;
    KovaProgDlg->ProgBar()->setValue(static_cast<int>(GetProgressPercent(0)));
    QApplication::processEvents();
    // The dialog may have gone while events were processed.
    return KovaProgDlg != nullptr && KovaProgDlg->Cancelled() ? 1 : 0;
}

void ShowFileName(TKovaProgDlg* dialog, const std::string& path) {
    if (dialog == nullptr)
        return;
    QLabel* label = dialog->ProgLbl();
    const QFontMetrics metrics(label->font());
    const int width = label->contentsRect().width();
    // ShortenPath calls this test for each candidate, measured in the label's own font and after
    // the same Ansi conversion as the text finally shown.
    label->setText(Ansi(ShortenPath(path, [&](const std::string& text) {
        return metrics.horizontalAdvance(Ansi(text)) <= width;
    })));
}
