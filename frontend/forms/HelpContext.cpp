// Help contexts and the F1 key.

#include "frontend/forms/HelpContext.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QWidget>

namespace {

constexpr const char* kHelpContextProperty = "HelpContext";

// Whether `widget` is `owner` or lies in a window opened over it.
bool BelongsTo(const QWidget* widget, const QWidget* owner) {
    for (int depth = 0; widget != nullptr && depth < 256; ++depth) {
        if (widget == owner)
            return true;
        widget = widget->parentWidget();
    }
    return false;
}

} // namespace

void SetHelpContext(QObject* object, int context) {
    if (object != nullptr)
        object->setProperty(kHelpContextProperty, context);
}

// An unset property is an invalid variant, which toInt turns into 0, so 0 cannot serve as a real
// topic.
int HelpContext(const QObject* object) {
    return object != nullptr ? object->property(kHelpContextProperty).toInt() : 0;
}

int HelpContextFrom(const QWidget* widget) {
    for (; widget != nullptr; widget = widget->parentWidget()) {
        if (const int context = HelpContext(widget))
            return context;
        // The test comes after the window's own number was looked at, so a window counts but its
        // parents do not.
        if (widget->isWindow())
            break;
    }
    return 0;
}

HelpKey::HelpKey(QWidget* owner, std::function<void(int)> show)
    : QObject(owner), owner_(owner), show_(std::move(show)) {
    // The filter sits on the application, so it sees keys for dialogs and menus as well;
    // eventFilter narrows them to the owner's.
    qApp->installEventFilter(this);
}

int HelpKey::ContextAt(const QWidget* receiver) const {
    if (!BelongsTo(receiver, owner_))
        return 0;
    if (const auto* menu = qobject_cast<const QMenu*>(receiver)) {
        // With no highlighted item activeAction is null, which HelpContext answers with 0, and the
        // search goes on to the menu.
        if (const int context = HelpContext(menu->activeAction()))
            return context;
        if (const int context = HelpContext(menu->menuAction()))
            return context;
        return HelpContext(owner_);
    }
    const QWidget* window = receiver->window();
    const QWidget* focus = window->focusWidget();
    return HelpContextFrom(focus != nullptr ? focus : receiver);
}

bool HelpKey::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // The keypad flag is masked out, so F1 carrying it still counts, while Shift+F1 or Ctrl+F1
    // passes through.
    if (key->key() != Qt::Key_F1 || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    const auto* receiver = static_cast<QWidget*>(watched);
    if (!BelongsTo(receiver, owner_))
        return false;
    if (const int context = ContextAt(receiver))
        show_(context);
    // F1 is swallowed even without a topic; otherwise Qt would offer the key to the parent widgets
    // and this filter would see it again.
    return true;
}
