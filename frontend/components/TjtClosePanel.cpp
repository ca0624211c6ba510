/*
 * Builds a framed panel whose title strip holds a label, a shadow line and a close button, and
 * keeps them fitted as the panel changes size. A resize first stretches the strip and its line,
 * then runs onResize_, which starts out as ControlResize and places the button and label from the
 * strip's new width. Closing only hides the panel, so it can be shown again.
 */
#include "frontend/components/TjtClosePanel.h"

#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QToolButton>

// A strip 100 wide with the label at 9 puts the button at 82 and leaves the label 82 - 9 - 6 = 67.
// The label width is negative on a narrow strip, so the caller has to clamp it.
ClosePanelPlacement PlaceCloseButton(int titleBarWidth, int labelLeft) {
    ClosePanelPlacement p;
    p.buttonLeft = titleBarWidth - 18;
    p.labelWidth = p.buttonLeft - labelLeft - 6;
    return p;
}

namespace {

// The close glyph: a small cross.
QPixmap CloseGlyph() {
    QPixmap glyph(8, 8);
    glyph.fill(Qt::transparent);
    QPainter painter(&glyph);
    painter.setPen(QPen(Qt::black, 1.5));
    painter.drawLine(1, 1, 6, 6);
    painter.drawLine(6, 1, 1, 6);
    return glyph;
}

} // namespace

TjtClosePanel::TjtClosePanel(QWidget* owner) : QFrame(owner) {
    setObjectName("TjtClosePanel");
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    resize(100, 100);
    pnlTitle_ = new QFrame(this);
    pnlTitle_->setObjectName("pnlTitle");
    pnlTitle_->setAutoFillBackground(true);
    pnlTitle_->setGeometry(frameWidth(), frameWidth(), width() - 2 * frameWidth(), 20);
    lblTitle_ = new QLabel(title_, pnlTitle_);
    lblTitle_->setObjectName("lblTitle");
    lblTitle_->setGeometry(9, 3, 50, 14);
    auto* shadow = new QFrame(pnlTitle_);
    shadow->setObjectName("lineShadow");
    shadow->setFrameShape(QFrame::HLine);
    shadow->setFrameShadow(QFrame::Sunken);
    shadow->setGeometry(0, 18, pnlTitle_->width(), 2);
    btnClose_ = new QToolButton(pnlTitle_);
    btnClose_->setObjectName("btnClose");
    btnClose_->setAutoRaise(true);
    btnClose_->setIcon(QIcon(CloseGlyph()));
    btnClose_->setGeometry(0, 2, 16, 15);
    connect(btnClose_, &QToolButton::clicked, this, [this] { ControlClose(); });
    onResize_ = [this] { ControlResize(); };
    SetMinWidth(0);
    SetMinHeight(0);
    // The button was created at x 0; this moves it to the right end without waiting for a resize
    // event.
    ControlResize();
}

void TjtClosePanel::SetTitle(const QString& title) {
    if (title == title_)
        return;
    title_ = title;
    lblTitle_->setText(title);
    ControlResize();
    // minWidth_ stays 0 here, so MinWidth() does not report the 48.
    if (minWidth_ == 0)
        setMinimumWidth(48);
}

void TjtClosePanel::SetMinWidth(int v) {
    minWidth_ = v;
    setMinimumWidth(v);
}

void TjtClosePanel::SetMinHeight(int v) {
    minHeight_ = v;
    setMinimumHeight(v);
}

void TjtClosePanel::SetColor(const QColor& color) {
    color_ = color;
    QPalette p = pnlTitle_->palette();
    p.setColor(QPalette::Window, color);
    pnlTitle_->setPalette(p);
    btnClose_->setAutoFillBackground(true);
}

void TjtClosePanel::SetTitleTextColor(const QColor& color) {
    titleTextColor_ = color;
    QPalette p = lblTitle_->palette();
    p.setColor(QPalette::WindowText, color);
    lblTitle_->setPalette(p);
}

void TjtClosePanel::ControlResize() {
    const auto place = PlaceCloseButton(pnlTitle_->width(), lblTitle_->x());
    btnClose_->move(place.buttonLeft, btnClose_->y());
    lblTitle_->resize(std::max(0, place.labelWidth), lblTitle_->height());
}

void TjtClosePanel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    pnlTitle_->resize(width() - 2 * frameWidth(), pnlTitle_->height());
    // No member points to the line, so it is found by name; the cast alone would also match the
    // label, because QLabel is a QFrame.
    for (QObject* child : pnlTitle_->children()) {
        if (auto* line = qobject_cast<QFrame*>(child); line && line->objectName() == "lineShadow")
            line->resize(pnlTitle_->width(), line->height());
    }
    // A replaced handler may be empty, and calling an empty std::function throws.
    if (onResize_)
        onResize_();
}
