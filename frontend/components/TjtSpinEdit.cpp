/*
 * Joins a line edit and two arrow buttons to the rules object that works out the values. Arrow
 * buttons and arrow keys ask the rules for a text and write it into the edit; a changed text goes
 * back to the rules through textChanged, whether typed or computed. The property setters and the
 * loss of focus get an optional text instead, which is written only when present.
 */
#include "frontend/components/TjtSpinEdit.h"

#include "platform/gui/Beeper.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

TjtSpinEdit::TjtSpinEdit(QWidget* owner) : EmbeddedEdit(owner) {
    setObjectName("TjtSpinEdit");
    auto* upDown = new QWidget(this);
    upDown->setObjectName("upDown");
    upDown->resize(16, 16);
    upDown->setCursor(Qt::ArrowCursor);
    auto* layout = new QVBoxLayout(upDown);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    up_ = new QToolButton(upDown);
    up_->setArrowType(Qt::UpArrow);
    down_ = new QToolButton(upDown);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up_, down_}) {
        b->setFocusPolicy(Qt::NoFocus);
        // Ignored size hints let the layout split the height evenly between the two arrows.
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        layout->addWidget(b);
    }
    connect(up_, &QToolButton::clicked, this,
            [this] { setText(QString::fromStdString(rules_.ArrowButton(true))); });
    connect(down_, &QToolButton::clicked, this,
            [this] { setText(QString::fromStdString(rules_.ArrowButton(false))); });
    // The inherited change notification (textChanged) runs before the rules see the text.
    connect(this, &QLineEdit::textChanged, this,
            [this](const QString& text) { rules_.Change(text.toStdString()); });
    // Set after the connection above, so the rules also hear of the starting text.
    setText("0");
    SetEmbedded(upDown);
}

void TjtSpinEdit::Show(const std::optional<std::string>& text) {
    if (text)
        setText(QString::fromStdString(*text));
}

void TjtSpinEdit::SetMax(std::int16_t v) {
    Show(rules_.SetMax(v));
}
void TjtSpinEdit::SetMin(std::int16_t v) {
    Show(rules_.SetMin(v));
}
void TjtSpinEdit::SetPosition(std::int16_t v) {
    Show(rules_.SetPosition(v));
}
void TjtSpinEdit::SetValue(long long v) {
    Show(rules_.SetValue(v));
}

bool TjtSpinEdit::KeyDown(QKeyEvent* event) {
    rules_.readOnly = isReadOnly();
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        setText(QString::fromStdString(rules_.ArrowKey(event->key() == Qt::Key_Up)));
        return true;
    }
    // Paste and cut do not arrive as single characters for AcceptChar to judge, so the rules are
    // asked about them here.
    if ((event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut)) &&
        !rules_.CanCutPaste())
        return true;
    return false;
}

bool TjtSpinEdit::KeyPress(char c) {
    if (rules_.AcceptChar(c))
        return true;
    platform::gui::MessageBeep(0);
    return false;
}

void TjtSpinEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // With the left button down the focus came from a click, which places the caret itself.
    if (AutoSelect() && !(QApplication::mouseButtons() & Qt::LeftButton))
        selectAll();
}

void TjtSpinEdit::focusOutEvent(QFocusEvent* event) {
    // The text is settled first because QLineEdit's handler can emit editingFinished, whose
    // listeners then read the final text.
    Show(rules_.FocusExit(text().toStdString()));
    QLineEdit::focusOutEvent(event);
}

void TjtSpinEdit::contextMenuEvent(QContextMenuEvent* event) {
    // The caller owns the menu Qt creates here, so the unique_ptr deletes it after exec returns.
    std::unique_ptr<QMenu> menu(createStandardContextMenu());
    rules_.readOnly = isReadOnly();
    if (!rules_.CanCutPaste()) {
        for (QAction* action : menu->actions()) {
            if (action->objectName() == "edit-cut" || action->objectName() == "edit-paste")
                action->setEnabled(false);
        }
    }
    menu->exec(event->globalPos());
}
