#pragma once
// The explorer's progress dialog: every long operation shows one, and its Cancel button is the
// only way to stop it. While one is shown the main window takes no input; with two shown, only
// the one shown last does. It is shown without blocking but modal to the whole application, so
// its Cancel button takes clicks even over a modal dialog (the copy dialog) and never belongs to
// the window it disables; however it ends (hidden, or destroyed while shown), the main window is
// given back.

#include "frontend/forms/TlngForm.h"

#include <cstdint>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

class TKovaProgDlg : public TlngForm {
public:
    explicit TKovaProgDlg(QWidget* owner);
    ~TKovaProgDlg() override;

    QLabel* MsgLbl() const { return msgLbl_; }
    QLabel* ProgLbl() const { return progLbl_; }
    QLabel* FileNameLbl() const { return lblFileName_; }
    QProgressBar* ProgBar() const { return progBar_; }
    QPushButton* CancelBtn() const { return cancelBtn_; }
    // Set by Cancel, never cleared.
    bool Cancelled() const { return cancelled_; }
    // What Cancel does, for an operation that ends this dialog's one with its own.
    void Cancel() { cancelled_ = true; }

    // The window that is disabled while a progress dialog is shown (none: nothing is).
    static void SetMainWindow(QWidget* window);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void CancelBtnClick() { Cancel(); }

    QLabel* msgLbl_;
    QLabel* progLbl_;
    QLabel* lblFileName_;
    QProgressBar* progBar_;
    QPushButton* cancelBtn_;
    bool cancelled_ = false;
};

// The progress dialog of the current operation and the one of index building, or null.
extern TKovaProgDlg* KovaProgDlg;
extern TKovaProgDlg* ExtImgProgDlg;

// The display function the explorer gives the engine's progress sink: the bar follows the
// first texted engine progress line, pending events are processed, and 1 comes back once the
// user has cancelled (0 without a dialog).
std::uint32_t UpdateProgress(std::uint32_t code, std::uint32_t phase, std::uint32_t value,
                             std::uint32_t mask1, std::uint32_t mask2);
// The path in the dialog's ProgLbl, shortened to the label's width.
void ShowFileName(TKovaProgDlg* dialog, const std::string& path);
