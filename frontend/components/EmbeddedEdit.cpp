#include "frontend/components/EmbeddedEdit.h"

#include "frontend/components/EditSizeRules.h"
#include "platform/Cp1252.h"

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
    if (KeyDown(event))
        return;
    const QString text = event->text();
    // Only keys that type a character reach KeyPress (Delete and the arrows do not).
    if (text.size() == 1 && text[0].unicode() != 0x7f && !(event->modifiers() & Qt::AltModifier)) {
        const std::string c = platform::Utf8ToCp1252(text.toStdString());
        if (c.size() == 1 && !KeyPress(c[0]))
            return;
    }
    QLineEdit::keyPressEvent(event);
}

void EmbeddedEdit::resizeEvent(QResizeEvent* event) {
    const int least = MinimumHeight();
    if (height() < least) {
        resize(width(), least);
        return;
    }
    QLineEdit::resizeEvent(event);
    PlaceEmbedded();
}
