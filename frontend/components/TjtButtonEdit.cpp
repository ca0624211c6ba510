/*
 * Places a tool button inside the edit and sends both its click and F5 through BtnClick. That
 * method gives the rules object the current read-only state and whether a handler is set, then
 * beeps, runs the handler or does nothing, as the rules answer. The setters for caption, glyph,
 * width and side remember the last value and return early when it has not changed.
 */
#include "frontend/components/TjtButtonEdit.h"

#include "frontend/components/EditSizeRules.h"
#include "platform/gui/Beeper.h"

#include <QApplication>
#include <QKeyEvent>
#include <QToolButton>

TjtButtonEdit::TjtButtonEdit(QWidget* owner) : EmbeddedEdit(owner) {
    setObjectName("TjtButtonEdit");
    button_ = new QToolButton(this);
    button_->setObjectName("btn");
    button_->setCursor(Qt::ArrowCursor);
    button_->setFocusPolicy(Qt::NoFocus);
    button_->resize(16, 16);
    button_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(button_, &QToolButton::clicked, this, [this] { BtnClick(); });
    SetEmbedded(button_);
}

void TjtButtonEdit::SetOnBtnClick(std::function<void(TjtButtonEdit&)> handler) {
    onBtnClick_ = std::move(handler);
}

QString TjtButtonEdit::BtnCaption() const {
    return button_->text();
}

void TjtButtonEdit::SetBtnCaption(const QString& caption) {
    if (caption == caption_)
        return;
    caption_ = caption;
    button_->setText(caption);
}

QPixmap TjtButtonEdit::BtnGlyph() const {
    return glyph_;
}

void TjtButtonEdit::SetBtnGlyph(const QPixmap& glyph) {
    // QPixmap has no equality operator, so the pixels are compared as images.
    if (glyph.toImage() == glyph_.toImage())
        return;
    glyph_ = glyph;
    button_->setIcon(QIcon(glyph));
}

int TjtButtonEdit::BtnWidth() const {
    return button_->width();
}

void TjtButtonEdit::SetBtnWidth(int width) {
    // width_ starts at 0 although the button is created 16 wide, so a first call with 16 still
    // runs the placement.
    if (width == width_)
        return;
    width_ = width;
    button_->setGeometry(editSize::ButtonLeft(this->width(), width), button_->y(), width,
                         button_->height());
    PlaceEmbedded();
}

bool TjtButtonEdit::BtnGlyphLeft() const {
    return glyphLeft_;
}

void TjtButtonEdit::SetBtnGlyphLeft(bool left) {
    if (left == glyphLeft_)
        return;
    glyphLeft_ = left;
    button_->setLayoutDirection(left ? Qt::LeftToRight : Qt::RightToLeft);
}

void TjtButtonEdit::BtnClick() {
    setFocus();
    // Pending events run first, so the read-only state and handler read below include whatever
    // those events changed.
    QApplication::processEvents();
    rules_.readOnly = isReadOnly();
    rules_.hasOnBtnClick = static_cast<bool>(onBtnClick_);
    switch (rules_.BtnClick()) {
    case ButtonEditRules::Click::Beep:
        platform::gui::MessageBeep(0);
        break;
    case ButtonEditRules::Click::Event:
        onBtnClick_(*this);
        break;
    case ButtonEditRules::Click::Nothing:
        break;
    }
}

bool TjtButtonEdit::KeyDown(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5)
        BtnClick();
    return false;
}

bool TjtButtonEdit::KeyPress(char c) {
    if (ButtonEditRules::AcceptChar(c))
        return true;
    platform::gui::MessageBeep(0);
    return false;
}
