/*
 * Keeps a child control at the right end of a line edit and filters keys before the edit sees
 * them. A resize first enforces the least height, then places the child and sets the text margin
 * to match.
 */
#include "frontend/components/EmbeddedEdit.h"

#include "frontend/components/EditSizeRules.h"
#include "platform/gui/TypedChar.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>

EmbeddedEdit::EmbeddedEdit(QWidget* owner) : QLineEdit(owner) {}

int EmbeddedEdit::MinimumHeight() const {
    return editSize::MinHeight(QFontMetrics(QApplication::font()).height(),
                               QFontMetrics(font()).height());
}

void EmbeddedEdit::SetEmbedded(QWidget* control) {
    embedded_ = control;
    PlaceEmbedded();
}

void EmbeddedEdit::PlaceEmbedded() {
    if (!embedded_)
        return;
    const EmbeddedRect r = editSize::Embedded(width(), height(), embedded_->width());
    embedded_->setGeometry(r.left, r.top, r.width, r.height);
    // The text ends where the control starts.
    setTextMargins(0, 0, std::max(0, width() - r.left), 0);
}

bool EmbeddedEdit::KeyDown(QKeyEvent* /*event*/) {
    return false;
}

bool EmbeddedEdit::KeyPress(char /*c*/) {
    return true;
}

void EmbeddedEdit::keyPressEvent(QKeyEvent* event) {
    // KeyDown comes first, so a key it handles never reaches KeyPress. A key without a typed
    // character skips KeyPress and goes to QLineEdit.
    if (KeyDown(event))
        return;
    if (auto c = platform::gui::TypedChar(*event); c && !KeyPress(*c))
        return;
    QLineEdit::keyPressEvent(event);
}

void EmbeddedEdit::resizeEvent(QResizeEvent* event) {
    const int least = MinimumHeight();
    if (height() < least) {
        // This resize brings a further resize event that passes the height test, so the placing is
        // left to that one.
        resize(width(), least);
        return;
    }
    QLineEdit::resizeEvent(event);
    PlaceEmbedded();
}
