/*
 * Builds a message dialog from a flag word and answers with the tag of the button pressed. The
 * constructor lets UserMsgLayout turn the flags into icon, buttons and closability, and creates
 * the widgets without placing the panels. Placement waits for showEvent, where FormShow measures
 * the current text and sets the geometry, so a text or measurer has to be set before the form is
 * shown. Button clicks and the close box both end in done().
 */
#include "frontend/forms/UserMsgForm.h"

#include "platform/gui/SystemMetrics.h"

#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

int FontTextMeasurer::TextWidth(const std::string& text) const {
    return metrics_.horizontalAdvance(Ansi(text));
}

// One height per font whatever the text, so in Measure the message height is the line count times
// this value.
int FontTextMeasurer::TextHeight(const std::string& /*text*/) const {
    return metrics_.height();
}

namespace {

QFrame* Panel(QWidget* parent, const char* name) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setFrameShape(QFrame::NoFrame);
    return panel;
}

} // namespace

UserMsgForm::UserMsgForm(QWidget* owner, UserMsgVariant variant, int /*parameter*/,
                         const std::string& caption, std::uint32_t flags, const std::string& text)
    : TlngForm(owner), layout_(variant, flags), caption_(caption), text_(text) {
    setObjectName("TfrmUserMsg");
    setWindowTitle(Ansi(caption));
    // CustomizeWindowHint drops the default title-bar hints, so the close box appears only when it
    // is added below.
    Qt::WindowFlags wf = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (layout_.Closable())
        wf |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    setWindowFlags(wf);

    pnlTop_ = Panel(this, "pnlTop");
    pnlBottom_ = Panel(this, "pnlBottom");
    pnlLeft_ = Panel(this, "pnlLeft");
    pnlMsg_ = Panel(this, "pnlMsg");
    pnlRight_ = Panel(this, "pnlRight");
    imgIcon_ = new QLabel(pnlLeft_);
    imgIcon_->setObjectName("imgIcon");
    imgIcon_->setGeometry(14, 0, 32, 32);
    QStyle::StandardPixmap icon = QStyle::SP_CustomBase;
    switch (layout_.Icon()) {
    case UserMsgIcon::Information:
        icon = QStyle::SP_MessageBoxInformation;
        break;
    case UserMsgIcon::Warning:
        icon = QStyle::SP_MessageBoxWarning;
        break;
    case UserMsgIcon::Question:
        icon = QStyle::SP_MessageBoxQuestion;
        break;
    case UserMsgIcon::Error:
        icon = QStyle::SP_MessageBoxCritical;
        break;
    case UserMsgIcon::None:
        break;
    }
    // SP_CustomBase stands for "no icon" here. The label then keeps a null pixmap, which FormShow
    // reports to Measure so that no icon height is reserved.
    if (icon != QStyle::SP_CustomBase)
        imgIcon_->setPixmap(style()->standardIcon(icon).pixmap(32, 32));
    lblMsg_ = new QLabel(Ansi("???"), pnlMsg_);
    lblMsg_->setObjectName("lblMsg");
    lblMsg_->setWordWrap(true);
    lblMsg_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SetText(text);

    // Enough for the largest set of either variant: the explorer's yes/no-to-all set has five
    // buttons, the front end's sets at most three. The layout's index i is therefore a valid index
    // into buttons_.
    const int count = variant == UserMsgVariant::Explorer ? 5 : 4;
    for (int i = 0; i < count; ++i) {
        auto* button = new QPushButton(pnlBottom_);
        button->setObjectName(QString("btn%1").arg(i + 1));
        button->setVisible(false);
        // An auto-default button would take Enter whenever it has the focus; only the layout's
        // default button should.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, i] { ButtonClick(i); });
        buttons_.push_back(button);
    }
    const auto& set = layout_.Buttons();
    for (std::size_t i = 0; i < set.size(); ++i) {
        buttons_[i]->setText(Ansi(set[i].caption));
        buttons_[i]->setDefault(set[i].isDefault);
        buttons_[i]->setVisible(true);
    }
}

QPushButton* UserMsgForm::Button(int index) const {
    return index >= 0 && index < static_cast<int>(buttons_.size()) ? buttons_[index] : nullptr;
}

// Keeps the unconverted text too, because FormShow measures text_ and not the label. A form
// already on screen keeps its size until it is shown again.
void UserMsgForm::SetText(const std::string& text) {
    text_ = text;
    lblMsg_->setText(Ansi(text));
}

// Only buttons that have a layout entry are made visible, so a click's index is within Buttons().
// The second button of a yes/no form, for example, ends it with 7.
void UserMsgForm::ButtonClick(int index) {
    done(layout_.Buttons()[index].tag);
}

void UserMsgForm::showEvent(QShowEvent* event) {
    FormShow();
    TlngForm::showEvent(event);
}

// Runs at each show, ahead of the base handler, and replaces geometry_ as a whole.
void UserMsgForm::FormShow() {
    FontTextMeasurer fontMeasurer(font());
    const TextMeasurer& measurer = measurer_ ? *measurer_ : fontMeasurer;
    const auto screen = platform::gui::GetScreenSize();
    geometry_ = layout_.Measure(caption_, text_, measurer, screen.width, screen.height,
                                !imgIcon_->pixmap().isNull());
    const int w = geometry_.formWidth;
    const int h = geometry_.formHeight;
    const int top = UserMsgLayout::kTopHeight;
    const int bottom = layout_.BottomHeight();
    const int left = layout_.LeftWidth();
    const int right = UserMsgLayout::kRightWidth;
    setFixedSize(w, h);
    pnlTop_->setGeometry(0, 0, w, top);
    pnlBottom_->setGeometry(0, h - bottom, w, bottom);
    pnlLeft_->setGeometry(0, top, left, h - top - bottom);
    pnlRight_->setGeometry(w - right, top, right, h - top - bottom);
    // The form is capped at the screen width, so the side strips can leave less than nothing for
    // the text; the width then stays at 0.
    pnlMsg_->setGeometry(left, top, std::max(0, w - left - right), h - top - bottom);
    lblMsg_->setGeometry(0, 0, pnlMsg_->width(), pnlMsg_->height());
    for (std::size_t i = 0; i < geometry_.buttonLefts.size(); ++i)
        buttons_[i]->setGeometry(geometry_.buttonLefts[i], 10, UserMsgLayout::kButtonWidth,
                                 UserMsgLayout::kButtonHeight);
    const int def = layout_.DefaultIndex();
    if (def >= 0)
        buttons_[def]->setFocus();
}

void UserMsgForm::closeEvent(QCloseEvent* event) {
    if (!layout_.Closable()) {
        // A modeless message has no close box: only its owner ends it.
        if (event->spontaneous())
            event->ignore();
        else
            event->accept();
        // QDialog's handler would call reject(), which does nothing for a modeless form, and then
        // ignore the close because the form is still visible.
        return;
    }
    // For a closable form this leads through reject() to done(2).
    TlngForm::closeEvent(event);
}

void UserMsgForm::keyPressEvent(QKeyEvent* event) {
    // No button is a cancel button: Esc does nothing.
    if (event->key() == Qt::Key_Escape)
        return;
    TlngForm::keyPressEvent(event);
}

void UserMsgForm::reject() {
    // The close box of a modal form answers Cancel.
    if (layout_.Closable())
        done(2);
}
